// One persistent HTTP/1.1 connection to an endpoint: a GET (of a range, or of the whole
// resource), the answer's head read and parsed, its body streamed to the caller as it arrives,
// framed by Content-Length, chunks or the connection's end. The connection is kept for the next
// request when both sides allow it, and opened again, transparently, when the server closed it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/http/endpoint.h"
#include "engine/http/http_response.h"
#include "engine/http/transport.h"
#include "net/input_buffer.h"
#include "net/wait_budget.h"

namespace engine {
// Receives the body's bytes as they arrive; they are gone when it returns. It may throw to stop:
// the connection is then closed, never reused.
using BodySink = std::function<void(const uint8_t* data, size_t count)>;

class HttpConnection {
public:
    static constexpr size_t kMaxLineLength = InputBuffer::kDefaultMaxLineLength;
    // A head without end is not read forever: every line of an answer's head (its interim answers'
    // included) is read within this size, and within the silence limit of ClientSettings as a
    // whole, however steadily its bytes come.
    static constexpr size_t kMaxHeadBytes = 1 << 20;
    // Interim answers ("100 Continue") before the answer: more is a server that never answers.
    static constexpr int kMaxInterimAnswers = 10;
    // A body this short is read to keep the connection (a redirect's page); a longer one closes it.
    static constexpr int64_t kMaxSkippedBody = 64 * 1024;

    HttpConnection(Endpoint endpoint, ClientSettings settings, TransportFactory connect = ConnectTransport);
    ~HttpConnection();
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    // Sends "GET target" with "Range: bytes=first-last" (no Range when first < 0) and reads the
    // answer's head; its body is then read with ReadBody or SkipBody. A reused connection that the
    // server has closed (the send fails, or the peer closes before the first byte of the answer)
    // is opened again and the request sent once more. Fails with an Exception that names the
    // endpoint: the network, a time-out, an answer that is not HTTP.
    HttpResponse Send(const std::string& target, int64_t first, int64_t last);
    // As Send, with "Range: bytes=RANGES" when ranges ("first-last,first-last...") is not empty.
    HttpResponse SendRanges(const std::string& target, const std::string& ranges);
    // Send in two steps, for a caller that keeps requests under way on several connections at
    // once: Request (or RequestRanges) sends the request and returns without waiting for the
    // answer; Response reads the answer's head, as Send does (sending the request once more over a
    // new connection when the kept one turns out to be closed).
    void Request(const std::string& target, int64_t first, int64_t last);
    void RequestRanges(const std::string& target, const std::string& ranges);
    HttpResponse Response();
    // Streams the body of the answer Send returned to sink; returns its length in bytes.
    int64_t ReadBody(const BodySink& sink);
    // Reads and drops a short body, so the connection serves the next request; a long or
    // unframed one closes the connection instead, after at most kMaxSkippedBody of its bytes.
    // Returns the bytes read.
    int64_t SkipBody();
    // Send, then ReadBody.
    HttpResponse Get(const std::string& target, int64_t first, int64_t last, const BodySink& sink);
    void Close();
    // Opens the connection now if none is open, for the next request to use: a job opens its
    // connections side by side before it needs them. Fails as a request's connect would.
    void Connect();

    const Endpoint& Where() const { return endpoint_; }
    // Connections opened so far, and requests sent (a request sent again counts once).
    int64_t Connections() const { return connections_; }
    int64_t Requests() const { return requests_; }

private:
    enum class Framing { None, Counted, Chunked, UntilClose };
    // Where the connection is in an exchange; it changes only through Enter.
    enum class State {
        Closed,    // no connection is open
        Ready,     // open, and free for the next request
        Awaiting,  // a request is sent; its answer's head is not read yet
        Body,      // the answer's head is read, its body not yet; the connection serves another after it
        LastBody,  // the same, and the connection closes after the body (the server or the settings say so)
    };

    // Moves to state next; entering Closed closes the connection and drops whatever it received.
    void Enter(State next);
    void Open();
    // The request's lines before its Range line, and after it; EndRequest sends it.
    void BeginRequest(const std::string& target);
    // Appends the program's own line name: value, or the user's line of that name instead.
    void OwnLine(std::string_view name, std::string_view value);
    void EndRequest();
    // Sends the request over the kept connection, or over a new one.
    void SendRequest();
    // In a catch block of an attempt at the exchange: returns when the request is to be sent
    // again over a new connection (a kept one the server closed before it answered, the first
    // time); otherwise closes the connection and throws what a user reads.
    void RetryOrFail();
    HttpResponse ReadHead();
    // How the body of the answer is framed, and whether the connection serves another request.
    void Frame(const HttpResponse& response);
    // The answer is read whole: the connection is Ready for the next request if reusable, else closed.
    void EndAnswer(bool reusable);
    size_t ReceiveCounted(void* data, size_t count);
    void ReadChunked(const BodySink& sink, int64_t& total);
    // A 400 over plain HTTP: when what has come of its page says that the server speaks TLS, the
    // answer fails with words that say so (FailSpeaksTls).
    void RefuseIfTlsPort();
    [[noreturn]] void FailSpeaksTls();
    [[noreturn]] void Fail(const std::string& what);

    Endpoint endpoint_;
    ClientSettings settings_;
    TransportFactory connect_;
    std::unique_ptr<Transport> transport_;
    InputBuffer input_;
    // The last request and the last answer's head, kept so that their memory serves the next.
    std::string request_;
    std::string statusLine_;
    std::vector<std::string> headerLines_;
    State state_ = State::Closed;
    int64_t received_ = 0;  // bytes received since the last request was sent
    Framing framing_ = Framing::None;
    bool reused_ = false;  // the request went over a connection that served one before
    int attempt_ = 0;      // sends of the request: a second one goes over a new connection
    int64_t bodyLength_ = -1;
    WaitBudget* head_ = nullptr;  // while a head is read: the time left for all of it
    int64_t connections_ = 0;
    int64_t requests_ = 0;
};

}  // namespace engine
