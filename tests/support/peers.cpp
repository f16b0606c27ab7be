// Reads the peers fixture's description of the running servers.
#include "support/peers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>

#include "support/scratch.h"

// Finds the running servers through a text file of NAME=value lines named by TESSALY_PEERS. Get
// parses it once into a static Peers and hands every later caller that same object; Sample builds
// on Get for the served folder and keeps the file's bytes for the rest of the run. Paths from the
// environment and the file go through HostPath, so the rest of the tests can open them directly.
std::string HostPath(const std::string& path) {
#ifdef _WIN32
    std::string windows = "Z:" + path;
    for (char& c : windows)
        if (c == '/') c = '\\';
    return windows;
#else
    return path;
#endif
}

const Peers& Peers::Get() {
    static const Peers peers = [] {
        Peers result;
        const char* file = std::getenv("TESSALY_PEERS");
        // Without the variable the ports stay 0, which the check at the end of Get turns into a
        // test failure.
        if (file == nullptr) return result;
        std::ifstream in(HostPath(file));
        std::map<std::string, std::string> values;
        for (std::string line; std::getline(in, line);) {
            const size_t equals = line.find('=');
            // The split is at the first equals sign, so a value may hold others; a repeated name
            // keeps its last value.
            if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
        }
        // A name the file lacks reads as an empty string here, which atoi turns into 0.
        result.NginxPort = std::atoi(values["NGINX_PORT"].c_str());
        result.HttpPort = std::atoi(values["HTTP_PORT"].c_str());
        result.FaultPort = std::atoi(values["FAULT_PORT"].c_str());
        result.ClosedPort = std::atoi(values["CLOSED_PORT"].c_str());
        result.BlackholePort = std::atoi(values["BLACKHOLE_PORT"].c_str());
        result.TlsPort = std::atoi(values["TLS_PORT"].c_str());
        result.TlsDir = HostPath(values["TLS_DIR"]);
        result.ServedDir = HostPath(values["SERVED_DIR"]);
        result.SampleSize = std::atoll(values["SAMPLE_SIZE"].c_str());
        result.ShortSize = std::atoll(values["SHORT_SIZE"].c_str());
        result.SparseSize = std::atoll(values["SPARSE_SIZE"].c_str());
        result.SparseMark = std::atoll(values["SPARSE_MARK"].c_str());
        result.CountedLog = HostPath(values["COUNTED_LOG"]);
        return result;
    }();
    // Outside the initializer, so each test that calls Get fails, not just the first one.
    EXPECT_NE(peers.NginxPort, 0) << "the peers fixture is not running (TESSALY_PEERS)";
    return peers;
}

const std::vector<uint8_t>& Peers::Sample() {
    static const std::vector<uint8_t> sample = ReadWholeFile(Get().ServedDir + "/files/sample.bin");
    return sample;
}
