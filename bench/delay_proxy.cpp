// A loopback TCP proxy that holds every byte for a fixed time in each direction, so a benchmark
// can meet a server far away (25 ms each way is a 50 ms round trip) on a machine whose kernel has
// no netem, and optionally sends no faster than a link of a given rate: each direction is one link
// that every connection shares, as the line to a far server is. Bytes keep their order; a close is
// passed on after the bytes before it.
//
//   delay_proxy TARGET_PORT DELAY_MS PORT_FILE [MBIT_PER_S]
//
// listens on a free loopback port, writes its number to PORT_FILE and forwards every connection
// to 127.0.0.1:TARGET_PORT until it is killed. MBIT_PER_S (10^6 bits a second; 0 or none: no
// limit) is the rate of each direction.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// One direction of the line, shared by every connection: at a limited rate a piece is on the line
// for its size over the rate, after the pieces before it, and arrives a delay after it has left.
class Link {
public:
    void SetRate(double bytesPerSecond) { bytesPerSecond_ = bytesPerSecond; }

    // When a piece of this size, ready to leave at `ready`, has crossed the line.
    Clock::time_point Sent(Clock::time_point ready, size_t size) {
        if (bytesPerSecond_ <= 0) return ready;
        std::lock_guard lock(mutex_);
        const auto onTheLine = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(static_cast<double>(size) / bytesPerSecond_));
        free_ = std::max(free_, ready) + onTheLine;
        return free_;
    }

private:
    double bytesPerSecond_ = 0;
    std::mutex mutex_;
    Clock::time_point free_{};  // when the line has sent what it was given
};

Link toServer, toClient;

// What one direction holds: pieces with the moment each may leave. An empty piece is the close.
class Pipe {
public:
    Pipe(std::chrono::milliseconds delay, Clock::time_point notBefore, Link& link)
        : delay_(delay), notBefore_(notBefore), link_(link) {}

    void Put(std::vector<char> piece) {
        std::unique_lock lock(mutex_);
        // The proxy holds at most this much per direction; the sender then waits, as it would
        // for a full window on a long line.
        roomy_.wait(lock, [&] { return held_ < kMostHeld; });
        held_ += piece.size();
        const Clock::time_point sent = link_.Sent(std::max(Clock::now(), notBefore_), piece.size());
        pieces_.push_back({sent + delay_, std::move(piece)});
        ready_.notify_one();
    }

    // The next piece once its time has come.
    std::vector<char> Take() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !pieces_.empty(); });
        const auto due = pieces_.front().due;
        lock.unlock();
        std::this_thread::sleep_until(due);
        lock.lock();
        std::vector<char> piece = std::move(pieces_.front().bytes);
        pieces_.pop_front();
        held_ -= piece.size();
        roomy_.notify_one();
        return piece;
    }

private:
    static constexpr size_t kMostHeld = 64 << 20;
    struct Piece {
        Clock::time_point due;
        std::vector<char> bytes;
    };
    std::chrono::milliseconds delay_;
    Clock::time_point notBefore_;
    Link& link_;
    std::mutex mutex_;
    std::condition_variable ready_, roomy_;
    std::deque<Piece> pieces_;
    size_t held_ = 0;
};

void NoDelay(int fd) {
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// Reads from one side into the pipe, and writes from the pipe to the other side when due.
// Nothing is taken from the sender before notBefore.
void Forward(int from, int to, std::chrono::milliseconds delay, Clock::time_point notBefore, Link& link) {
    auto pipe = std::make_shared<Pipe>(delay, notBefore, link);
    std::thread writer([pipe, to] {
        for (;;) {
            const std::vector<char> piece = pipe->Take();
            if (piece.empty()) {
                shutdown(to, SHUT_WR);
                return;
            }
            size_t sent = 0;
            while (sent < piece.size()) {
                const ssize_t n = send(to, piece.data() + sent, piece.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) {
                    shutdown(to, SHUT_RDWR);
                    return;
                }
                sent += static_cast<size_t>(n);
            }
        }
    });
    std::vector<char> buffer(256 << 10);
    for (;;) {
        const ssize_t n = recv(from, buffer.data(), buffer.size(), 0);
        if (n <= 0) break;
        pipe->Put(std::vector<char>(buffer.begin(), buffer.begin() + n));
    }
    pipe->Put({});
    writer.join();
}

void Serve(int client, int targetPort, std::chrono::milliseconds delay, Clock::time_point accepted) {
    const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(targetPort));
    if (connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(server);
        close(client);
        return;
    }
    NoDelay(client);
    NoDelay(server);
    // The client's connect returned at once here, but far away it would have taken a round trip
    // (the SYN out, the SYN-ACK back): its first bytes leave as if sent after that.
    const auto handshakeDone = accepted + 2 * delay;
    std::thread up(Forward, client, server, delay, handshakeDone, std::ref(toServer));
    Forward(server, client, delay, Clock::time_point{}, toClient);
    up.join();
    close(server);
    close(client);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: delay_proxy TARGET_PORT DELAY_MS PORT_FILE [MBIT_PER_S]\n");
        return 2;
    }
    const double megabits = argc == 5 ? std::atof(argv[4]) : 0;
    toServer.SetRate(megabits * 1e6 / 8);
    toClient.SetRate(megabits * 1e6 / 8);
    std::signal(SIGPIPE, SIG_IGN);
    const int targetPort = std::atoi(argv[1]);
    const std::chrono::milliseconds delay(std::atoi(argv[2]));
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(listener, 256) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::perror("delay_proxy");
        return 1;
    }
    {
        std::ofstream portFile(std::string(argv[3]) + ".part");
        portFile << ntohs(address.sin_port) << "\n";
    }
    std::rename((std::string(argv[3]) + ".part").c_str(), argv[3]);
    for (;;) {
        const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        std::thread(Serve, client, targetPort, delay, Clock::now()).detach();
    }
}
