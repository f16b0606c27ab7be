// The TCP transport over the net layer's sockets.
#include "engine/transport.h"
#include "net/socket.h"
#include "net/socket_error.h"

namespace {

class TcpTransport : public Transport {
public:
    explicit TcpTransport(os::SocketHandle socket) : socket_(socket) {}
    ~TcpTransport() override { os::SocketClose(socket_); }
    TcpTransport(const TcpTransport&) = delete;
    TcpTransport& operator=(const TcpTransport&) = delete;

    void Send(const void* data, size_t count) override { os::SocketSendAll(socket_, data, count); }
    size_t Receive(void* data, size_t count) override { return os::SocketReceive(socket_, data, count); }

private:
    os::SocketHandle socket_;
};

}  // namespace

std::unique_ptr<Transport> ConnectTcp(const Endpoint& endpoint, const ClientSettings& /*settings*/) {
    if (endpoint.Tls) throw Exception("HTTPS is not supported yet");
    return std::make_unique<TcpTransport>(os::SocketConnect(endpoint.ConnectHost, endpoint.ConnectPort));
}
