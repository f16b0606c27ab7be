// The blocking TCP client over the byte stream: the window's fields set how the stream waits, and
// the stream's failures are told in the window's words.
#include "net/tcp_client.h"

#include <algorithm>
#include <limits>

namespace {

// The longest stretch of a wait between two calls of OnWait.
constexpr int kWaitStretchMs = 10;

// Runs a call of the stream; a TLS failure's words start a sentence of their own here, as the
// window's messages do ("the certificate of..." becomes "The certificate of...").
template <typename Call>
auto AsSentence(Call call) {
    try {
        return call();
    } catch (const ETlsError& error) {
        std::string words = error.Message();
        if (words.rfind("the ", 0) == 0) words[0] = 'T';
        throw ETlsError(words);
    }
}

}  // namespace

TIdTCPClient::TIdTCPClient() : input_([this](void* data, size_t count) { return Receive(data, count); }) {}

TIdTCPClient::~TIdTCPClient() { Disconnect(); }

net::StreamWaits TIdTCPClient::Waits() const {
    net::StreamWaits waits;
    waits.ConnectTimeoutMs = ConnectTimeout;
    waits.SilenceTimeoutMs = ReadTimeout;
    waits.StretchMs = OnWait ? kWaitStretchMs : -1;
    waits.OnWait = OnWait;
    return waits;
}

void TIdTCPClient::Connect() {
    if (Connected()) throw EAlreadyConnected();
    input_.Clear();
    // The fields may have changed since the last connection: the stream waits as they say now.
    stream_.SetWaits(Waits());
    stream_.Connect(Host, Port);
    if (Tls) AsSentence([&] { stream_.StartTls(TlsServerName, os::TlsTrust{}); });
}

void TIdTCPClient::WriteLn(const std::string& text) {
    if (!Connected()) throw ESocketError(kWsaNotConnected);
    std::string line;
    line.reserve(text.size() + 2);
    line.append(text).append("\r\n");
    AsSentence([&] { stream_.Send(line.data(), line.size(), true); });
}

std::string TIdTCPClient::ReadLn() { return input_.ReadLn(MaxLineLength); }

void TIdTCPClient::ReadStream(TMemoryStream& dest, int64_t count, bool /*readUntilClose*/) {
    input_.ReadStream(dest, count, [this](int64_t total) {
        if (OnWork) OnWork(Owner, TWorkMode::wmRead, total);
    });
}

void TIdTCPClient::ReadBytes(int64_t count,
                             const std::function<void(const uint8_t* data, size_t count)>& take) {
    int64_t taken = 0;
    while (taken < count) {
        const size_t want =
            static_cast<size_t>(std::min<int64_t>(count - taken, std::numeric_limits<int32_t>::max()));
        const size_t got = input_.ReadSome(want, take);
        if (got == 0) throw EConnClosedGracefully();
        taken += static_cast<int64_t>(got);
        if (OnWork) OnWork(Owner, TWorkMode::wmRead, taken);
    }
}

void TIdTCPClient::Disconnect() { stream_.Close(); }

size_t TIdTCPClient::Receive(void* data, size_t count) {
    if (!Connected()) return 0;
    const size_t got = AsSentence([&] { return stream_.Receive(data, count); });
    // The peer has closed: the client gives up its socket by itself.
    if (got == 0) Disconnect();
    return got;
}
