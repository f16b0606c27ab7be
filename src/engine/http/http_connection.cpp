// The persistent HTTP/1.1 connection: requests, heads, framed bodies, and opening again once when
// a kept connection turns out to be closed.
#include "engine/http/http_connection.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "engine/http/digest_header.h"
#include "net/socket_error.h"
#include "rtl/ascii_text.h"
#include "rtl/error_words.h"
#include "rtl/scope_exit.h"
#include "rtl/sysutils.h"
#include "rtl/text_encoding.h"

#ifndef TESSALY_VERSION
#define TESSALY_VERSION "0"
#endif

namespace engine {
namespace {

// The words for a socket failure as the system's own tools say them: "connection refused" on
// Linux, FormatMessage's sentence on Windows.
std::string SocketWords(const ESocketError& error) { return os::ErrorWords(error.ErrorCode); }

// A time limit as a user reads it: "30 seconds", "1 second", "250 milliseconds".
std::string Duration(int milliseconds) {
    if (milliseconds % 1000 != 0) return IntToStr(milliseconds) + " milliseconds";
    return IntToStr(milliseconds / 1000) + (milliseconds == 1000 ? " second" : " seconds");
}

// A chunk's size line: hexadecimal digits, then optional extensions after ";". -1 when it is not.
int64_t ChunkSize(const std::string& line) {
    size_t pos = 0;
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
    const size_t begin = pos;
    int64_t size = 0;
    for (; pos < line.size(); ++pos) {
        const auto digit = text_encoding::HexDigitValue(line[pos]);
        if (!digit) break;
        if (pos - begin == 15) return -1;  // no chunk is that large; the sum must not overflow
        size = size * 16 + *digit;
    }
    if (pos == begin) return -1;
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
    if (pos < line.size() && line[pos] != ';') return -1;
    return size;
}

// Whether bytes start as a TLS record would (a handshake or an alert of TLS 1.0 and later): the
// answer of a TLS server to a request in plain HTTP.
bool LooksLikeTls(std::string_view bytes) {
    return bytes.size() >= 2 && (bytes[0] == '\x15' || bytes[0] == '\x16') && bytes[1] == '\x03';
}

// Appends a number in decimal, as IntToStr writes it, without a string of its own.
void AppendNumber(std::string& text, int64_t number) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    text.append(digits, static_cast<size_t>(end - digits));
}

}  // namespace

HttpConnection::HttpConnection(Endpoint endpoint, ClientSettings settings, TransportFactory connect)
    : endpoint_(std::move(endpoint)),
      settings_(std::move(settings)),
      connect_(std::move(connect)),
      input_([this](void* data, size_t count) { return ReceiveCounted(data, count); }) {
    if (settings_.UserAgent.empty()) settings_.UserAgent = std::string("tessaly-cli/") + TESSALY_VERSION;
}

HttpConnection::~HttpConnection() = default;

void HttpConnection::Enter(State next) {
    if (next == State::Closed) {
        transport_.reset();
        input_.Clear();
        framing_ = Framing::None;
    }
    state_ = next;
}

void HttpConnection::Close() { Enter(State::Closed); }

void HttpConnection::Fail(const std::string& what) {
    Close();
    throw Exception(what);
}

void HttpConnection::Open() {
    Close();
    try {
        transport_ = connect_(endpoint_, settings_);
    } catch (const ESocketError& error) {
        Fail("cannot connect to " + endpoint_.Text() + ": " + SocketWords(error));
    } catch (const ETlsError& error) {
        Fail("cannot connect to " + endpoint_.Text() + ": " + error.Message());
    } catch (const EProxyRefused& error) {
        Fail("cannot connect to " + endpoint_.Text() + ": " + error.Message());
    } catch (const EHandshakeSilent&) {
        Fail(endpoint_.Text() + " sent nothing for " + Duration(settings_.SilenceTimeoutMs) +
             " during the TLS handshake");
    }
    ++connections_;
    Enter(State::Ready);
}

void HttpConnection::Connect() {
    if (state_ == State::Closed) Open();  // a new connection is Ready for its first request
}

size_t HttpConnection::ReceiveCounted(void* data, size_t count) {
    if (!transport_) return 0;
    // The head's own limit runs from its first byte: the wait for that one is silence like any.
    const size_t got = transport_->Receive(data, count, received_ > 0 ? head_ : nullptr);
    received_ += static_cast<int64_t>(got);
    return got;
}

HttpResponse HttpConnection::ReadHead() {
    WaitBudget head(settings_.SilenceTimeoutMs);
    head_ = &head;
    const ScopeExit done([this] { head_ = nullptr; });
    size_t headBytes = 0;
    try {
        for (int interim = 0;; ++interim) {
            input_.ReadLn(statusLine_, kMaxLineLength);
            headBytes += statusLine_.size() + 2;
            size_t lines = 0;
            for (;;) {
                std::string& line =
                    lines < headerLines_.size() ? headerLines_[lines] : headerLines_.emplace_back();
                input_.ReadLn(line, kMaxLineLength);
                if (line.empty()) break;
                headBytes += line.size() + 2;
                if (headBytes > kMaxHeadBytes)
                    Fail(endpoint_.Text() + " sent an answer head longer than " + IntToStr(kMaxHeadBytes) +
                         " bytes");
                ++lines;
            }
            headerLines_.resize(lines);
            HttpResponse response = ParseResponse(statusLine_, headerLines_);
            if (response.Status < 0) {
                if (!endpoint_.Tls && LooksLikeTls(statusLine_)) FailSpeaksTls();
                Fail(endpoint_.Text() + " did not answer in HTTP: \"" + statusLine_ + "\"");
            }
            // An interim answer ("100 Continue") comes before the real one.
            if (response.Status < 100 || response.Status >= 200 || response.Status == 101) return response;
            if (interim == kMaxInterimAnswers)
                Fail(endpoint_.Text() + " sent more than " + IntToStr(kMaxInterimAnswers) +
                     " interim answers (\"" + statusLine_ + "\") and no answer");
        }
    } catch (const ESocketError& error) {
        if (error.ErrorCode == kWsaTimedOut && head.Spent())
            Fail(endpoint_.Text() + " did not end its answer's head within " + Duration(head.LimitMs()));
        throw;
    }
}

void HttpConnection::RetryOrFail() {
    const int attempt = attempt_++;
    try {
        throw;
    } catch (const ESocketError& error) {
        // A kept connection the server closed meanwhile fails at once, before any answer: the
        // request was not served, so it is sent again, once, on a new connection.
        const bool closedMeanwhile =
            reused_ && attempt == 0 && received_ == 0 && error.ErrorCode != kWsaTimedOut;
        Close();
        if (closedMeanwhile) return;
        if (error.ErrorCode == kWsaTimedOut)
            Fail(endpoint_.Text() + " sent nothing for " + Duration(settings_.SilenceTimeoutMs));
        Fail("the connection to " + endpoint_.Text() + " failed: " + SocketWords(error));
    } catch (const EConnClosedGracefully&) {
        const bool closedMeanwhile = reused_ && attempt == 0 && received_ == 0;
        const bool tls = !endpoint_.Tls && LooksLikeTls(input_.Peek());
        Close();
        if (closedMeanwhile) return;
        if (tls) FailSpeaksTls();
        Fail(endpoint_.Text() + (received_ == 0
                                     ? " closed the connection without an answer"
                                     : " closed the connection in the middle of its answer's head"));
    } catch (const EMaxLineLengthExceeded&) {
        Fail(endpoint_.Text() + " sent a line of its answer's head longer than " + IntToStr(kMaxLineLength) +
             " bytes");
    } catch (const ETlsError& error) {
        Fail("the connection to " + endpoint_.Text() + " failed: " + error.Message());
    } catch (...) {
        Close();  // a connection in the middle of an exchange serves no other
        throw;
    }
}

void HttpConnection::SendRequest() {
    for (;;) {
        reused_ = state_ == State::Ready;
        if (!reused_) Open();
        received_ = 0;
        try {
            transport_->Send(request_.data(), request_.size());
            Enter(State::Awaiting);
            return;
        } catch (...) {
            RetryOrFail();
        }
    }
}

void HttpConnection::OwnLine(std::string_view name, std::string_view value) {
    // A line of the user's of the same name stands in its place, or leaves it out.
    for (const HeaderLine& line : endpoint_.Headers) {
        if (!ascii_text::EqualNoCase(line.Name, name)) continue;
        if (line.Value) request_.append(line.Name).append(": ").append(*line.Value).append("\r\n");
        return;
    }
    request_.append(name).append(": ").append(value).append("\r\n");
}

void HttpConnection::BeginRequest(const std::string& target) {
    // The last answer, or what is left of its body, was not taken: it would be read as the next head.
    if (state_ != State::Ready) Close();
    request_.assign("GET ");
    // A proxy is asked for the whole address; through its tunnel a request is the server's own.
    const bool proxied = endpoint_.Via && !endpoint_.Tls;
    if (proxied) request_.append("http://").append(endpoint_.ProxiedAuthority);
    request_.append(target).append(" HTTP/1.1\r\n");
    if (endpoint_.Headers.empty()) {  // as nearly every request is: no line to look for
        request_.append("Host: ").append(endpoint_.HostHeader);
        request_.append("\r\nAccept: */*\r\nUser-Agent: ").append(settings_.UserAgent).append("\r\n");
        if (!endpoint_.Authorization.empty())
            request_.append("Authorization: ").append(endpoint_.Authorization).append("\r\n");
    } else {
        OwnLine("Host", endpoint_.HostHeader);
        OwnLine("Accept", "*/*");
        OwnLine("User-Agent", settings_.UserAgent);
        if (!endpoint_.Authorization.empty()) OwnLine("Authorization", endpoint_.Authorization);
        for (const HeaderLine& line : endpoint_.Headers) {
            const bool own =
                ascii_text::EqualNoCase(line.Name, "host") || ascii_text::EqualNoCase(line.Name, "accept") ||
                ascii_text::EqualNoCase(line.Name, "user-agent") ||
                (ascii_text::EqualNoCase(line.Name, "authorization") && !endpoint_.Authorization.empty());
            if (!own && line.Value)
                request_.append(line.Name).append(": ").append(*line.Value).append("\r\n");
        }
    }
    if (proxied && endpoint_.Via->Login)
        request_.append("Proxy-Authorization: ")
            .append(BasicAuthorization(*endpoint_.Via->Login))
            .append("\r\n");
    if (settings_.AskDigests) request_.append(kWantDigestLines);
}

void HttpConnection::EndRequest() {
    if (!settings_.KeepAlive) request_.append("Connection: close\r\n");
    request_.append("\r\n");
    ++requests_;
    attempt_ = 0;
    SendRequest();
}

void HttpConnection::Request(const std::string& target, int64_t first, int64_t last) {
    BeginRequest(target);
    if (first >= 0) {
        request_.append("Range: bytes=");
        AppendNumber(request_, first);
        request_.append("-");
        AppendNumber(request_, last);
        request_.append("\r\n");
    }
    EndRequest();
}

void HttpConnection::RequestRanges(const std::string& target, const std::string& ranges) {
    BeginRequest(target);
    if (!ranges.empty()) request_.append("Range: bytes=").append(ranges).append("\r\n");
    EndRequest();
}

HttpResponse HttpConnection::Response() {
    if (state_ != State::Awaiting)
        throw Exception("no request to " + endpoint_.Text() + " waits for its answer");
    for (;;) {
        try {
            HttpResponse response = ReadHead();
            Frame(response);
            if (response.Status == 400 && !endpoint_.Tls) RefuseIfTlsPort();
            return response;
        } catch (...) {
            RetryOrFail();
        }
        SendRequest();
    }
}

void HttpConnection::Frame(const HttpResponse& response) {
    if (response.HasNoBody()) {
        framing_ = Framing::None;
    } else if (response.Chunked) {
        framing_ = Framing::Chunked;
    } else if (!response.TransferEncoding.empty()) {
        framing_ = Framing::UntilClose;  // another transfer coding last: the close ends the body
    } else if (response.ContentLengthInvalid) {
        Fail(endpoint_.Text() + " sent an answer whose Content-Length cannot be read, so its end is unknown");
    } else if (response.ContentLength >= 0) {
        framing_ = Framing::Counted;
    } else {
        framing_ = Framing::UntilClose;
    }
    bodyLength_ =
        framing_ == Framing::Counted ? response.ContentLength : (framing_ == Framing::None ? 0 : -1);
    const bool reusable = response.KeepAlive && settings_.KeepAlive && framing_ != Framing::UntilClose;
    if (framing_ == Framing::None)
        EndAnswer(reusable);
    else
        Enter(reusable ? State::Body : State::LastBody);
}

void HttpConnection::EndAnswer(bool reusable) {
    // Bytes that came after the answer came before the next request was sent: they answer no
    // request, and a connection that holds them serves none.
    if (reusable && input_.Buffered() == 0)
        Enter(State::Ready);
    else
        Close();
}

HttpResponse HttpConnection::Send(const std::string& target, int64_t first, int64_t last) {
    Request(target, first, last);
    return Response();
}

HttpResponse HttpConnection::SendRanges(const std::string& target, const std::string& ranges) {
    RequestRanges(target, ranges);
    return Response();
}

void HttpConnection::ReadChunked(const BodySink& sink, int64_t& total) {
    for (;;) {
        const std::string line = input_.ReadLn(kMaxLineLength);
        const int64_t size = ChunkSize(line);
        if (size < 0) Fail(endpoint_.Text() + " sent a chunk whose size cannot be read: \"" + line + "\"");
        if (size == 0) break;
        for (int64_t left = size; left > 0;) {
            const size_t got = input_.ReadSome(static_cast<size_t>(std::min<int64_t>(left, 1 << 30)), sink);
            if (got == 0) throw EConnClosedGracefully();
            left -= static_cast<int64_t>(got);
            total += static_cast<int64_t>(got);
        }
        if (!input_.ReadLn(kMaxLineLength).empty())
            Fail(endpoint_.Text() + " sent a chunk longer than its size line says");
    }
    // The trailer's lines, up to the blank line that ends the answer.
    size_t trailerBytes = 0;
    for (std::string line = input_.ReadLn(kMaxLineLength); !line.empty();
         line = input_.ReadLn(kMaxLineLength)) {
        trailerBytes += line.size() + 2;
        if (trailerBytes > kMaxHeadBytes) Fail(endpoint_.Text() + " sent a trailer without end");
    }
}

int64_t HttpConnection::ReadBody(const BodySink& sink) {
    if (state_ != State::Body && state_ != State::LastBody) return 0;
    int64_t total = 0;
    try {
        switch (framing_) {
            case Framing::None: break;
            case Framing::Counted:
                while (total < bodyLength_) {
                    const size_t want = static_cast<size_t>(std::min<int64_t>(bodyLength_ - total, 1 << 30));
                    const size_t got = input_.ReadSome(want, sink);
                    if (got == 0) throw EConnClosedGracefully();
                    total += static_cast<int64_t>(got);
                }
                break;
            case Framing::Chunked: ReadChunked(sink, total); break;
            case Framing::UntilClose:
                for (size_t got = 1; got > 0;) {
                    got = input_.ReadSome(1 << 30, sink);
                    total += static_cast<int64_t>(got);
                }
                break;
        }
    } catch (const ESocketError& error) {
        if (error.ErrorCode == kWsaTimedOut)
            Fail(endpoint_.Text() + " sent nothing for " + Duration(settings_.SilenceTimeoutMs) + ", after " +
                 IntToStr(total) + " bytes of its answer");
        Fail("the connection to " + endpoint_.Text() + " failed after " + IntToStr(total) +
             " bytes of the answer: " + SocketWords(error));
    } catch (const EConnClosedGracefully&) {
        Fail(endpoint_.Text() + " closed the connection after " + IntToStr(total) +
             (bodyLength_ >= 0 ? " of " + IntToStr(bodyLength_) : std::string()) + " bytes of its answer");
    } catch (const EMaxLineLengthExceeded&) {
        Fail(endpoint_.Text() + " sent a chunk line longer than " + IntToStr(kMaxLineLength) + " bytes");
    } catch (const ETlsError& error) {
        Fail("the connection to " + endpoint_.Text() + " failed after " + IntToStr(total) +
             " bytes of the answer: " + error.Message());
    } catch (...) {
        // The caller stopped, or a failure above: what is left of the body makes the connection
        // useless for another request.
        Close();
        throw;
    }
    EndAnswer(state_ == State::Body);
    return total;
}

void HttpConnection::FailSpeaksTls() {
    Fail(endpoint_.Text() + " speaks TLS, not plain HTTP: is its address https:// rather than http://?");
}

void HttpConnection::RefuseIfTlsPort() {
    // A TLS server that is sent plain HTTP says so in the page of its 400 (nginx: "The plain HTTP
    // request was sent to HTTPS port"; Apache: "You're speaking plain HTTP to an SSL-enabled server
    // port"), a short one that comes with the head. What of it has come is looked at, not taken:
    // the body stays the caller's to read.
    constexpr size_t kMostLooked = 4096;
    const std::string_view came = input_.Peek();
    const size_t body =
        bodyLength_ >= 0 ? static_cast<size_t>(std::min<int64_t>(bodyLength_, kMostLooked)) : kMostLooked;
    const std::string words = ascii_text::Lower(came.substr(0, std::min(body, came.size())));
    if (words.find("https") != std::string::npos || words.find("ssl") != std::string::npos) FailSpeaksTls();
}

int64_t HttpConnection::SkipBody() {
    if (state_ != State::Body && state_ != State::LastBody) return 0;
    if (framing_ == Framing::UntilClose || (framing_ == Framing::Counted && bodyLength_ > kMaxSkippedBody)) {
        Close();
        return 0;
    }
    struct TooLong {};
    int64_t seen = 0;
    try {
        ReadBody([&](const uint8_t*, size_t count) {
            seen += static_cast<int64_t>(count);
            if (seen > kMaxSkippedBody) throw TooLong{};  // ReadBody closes the connection
        });
    } catch (const TooLong&) {
    }
    return seen;
}

HttpResponse HttpConnection::Get(const std::string& target, int64_t first, int64_t last,
                                 const BodySink& sink) {
    HttpResponse response = Send(target, first, last);
    ReadBody(sink);
    return response;
}

}  // namespace engine
