// The peers the tests talk to (nginx, Python's http.server, the fault server), as the peers
// fixture started them, and the files they serve.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Peers {
    int NginxPort = 0;
    int HttpPort = 0;
    int FaultPort = 0;
    int ClosedPort = 0;     // nothing listens on it: connections are refused
    int BlackholePort = 0;  // its listener takes no more connections: a connect waits unanswered
    // nginx with TLS: the certificate is picked by the name asked for (tests/fixtures/tls_files.py);
    // an address, localhost or tessaly.test gets the good one.
    int TlsPort = 0;
    std::string TlsDir;     // the certificates, the test CA's ca.pem among them
    std::string ServedDir;  // a path this program can open
    int64_t SampleSize = 0;
    int64_t ShortSize = 0;
    // /files/sparse5g.bin: zeros, with the sample's first 64 KiB at SparseMark and its first 4 KiB
    // as the last bytes.
    int64_t SparseSize = 0;
    int64_t SparseMark = 0;
    std::string CountedLog;  // nginx's log of /counted/: "CONNECTION REQUESTS_ON_IT "REQUEST""

    // Fails the calling test (and returns empty ports) when the fixture did not run.
    static const Peers& Get();
    // The bytes of /files/sample.bin as the servers serve them.
    static const std::vector<uint8_t>& Sample();
};

// A path of the host's file system as this program opens it (the same on Linux; on Windows under
// Wine, the Z: drive's view of it).
std::string HostPath(const std::string& path);
