// The persistent HTTP/1.1 connection: requests, heads, framed bodies, and opening again once when
// a kept connection turns out to be closed.
#include "engine/http/http_connection.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "engine/http/digest_header.h"
#include "net/socket_error.h"
#include "rtl/sysutils.h"
#include "rtl/text_encoding.h"

#ifndef TESSALY_VERSION
#define TESSALY_VERSION "0"
#endif

namespace engine {
namespace {

// The words for a socket failure, on one line: "Connection refused. (Socket Error # 10061)".
std::string SocketWords(const ESocketError& error) {
    return SocketErrorWords(error.ErrorCode) + " (Socket Error # " + IntToStr(error.ErrorCode) + ")";
}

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

void HttpConnection::Close() {
    transport_.reset();
    input_.Clear();
    reusable_ = false;
    awaiting_ = false;
    bodyPending_ = false;
    framing_ = Framing::None;
}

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
    } catch (const EHandshakeSilent&) {
        Fail(endpoint_.Text() + " sent nothing for " + Duration(settings_.SilenceTimeoutMs) +
             " during the TLS handshake");
    }
    ++connections_;
}

void HttpConnection::Connect() {
    if (transport_) return;
    Open();
    reusable_ = true;  // a new connection takes its first request
}

size_t HttpConnection::ReceiveCounted(void* data, size_t count) {
    if (!transport_) return 0;
    const size_t got = transport_->Receive(data, count);
    received_ += static_cast<int64_t>(got);
    return got;
}

HttpResponse HttpConnection::ReadHead() {
    for (;;) {
        size_t headBytes = 0;
        input_.ReadLn(statusLine_, kMaxLineLength);
        headBytes += statusLine_.size();
        size_t kept = 0;
        for (;;) {
            // Lines past the last kept one are read into its successor's place and dropped.
            std::string& line = kept < headerLines_.size() ? headerLines_[kept] : headerLines_.emplace_back();
            input_.ReadLn(line, kMaxLineLength);
            if (line.empty()) break;
            headBytes += line.size() + 2;
            if (headBytes > kMaxHeadBytes)
                Fail(endpoint_.Text() + " sent an answer head longer than " + IntToStr(kMaxHeadBytes) +
                     " bytes");
            if (kept < kMaxHeaderLines) ++kept;
        }
        headerLines_.resize(kept);
        HttpResponse response = ParseResponse(statusLine_, headerLines_);
        if (response.Status < 0) Fail(endpoint_.Text() + " did not answer in HTTP: \"" + statusLine_ + "\"");
        // An interim answer ("100 Continue") comes before the real one.
        if (response.Status >= 100 && response.Status < 200 && response.Status != 101) continue;
        return response;
    }
}

void HttpConnection::RetryOrFail() {
    awaiting_ = false;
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
        Close();
        if (closedMeanwhile) return;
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
        reused_ = transport_ != nullptr;
        if (!reused_) Open();
        received_ = 0;
        try {
            transport_->Send(request_.data(), request_.size());
            awaiting_ = true;
            return;
        } catch (...) {
            RetryOrFail();
        }
    }
}

void HttpConnection::BeginRequest(const std::string& target) {
    // The last answer, or what is left of its body, was not taken: it would be read as the next head.
    if (bodyPending_ || awaiting_) Close();
    if (transport_ && !reusable_) Close();
    request_.assign("GET ").append(target).append(" HTTP/1.1\r\nHost: ").append(endpoint_.HostHeader);
    request_.append("\r\nAccept: */*\r\nUser-Agent: ").append(settings_.UserAgent).append("\r\n");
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
    if (!awaiting_) throw Exception("no request to " + endpoint_.Text() + " waits for its answer");
    for (;;) {
        try {
            HttpResponse response = ReadHead();
            awaiting_ = false;
            Frame(response);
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
    reusable_ = response.KeepAlive && settings_.KeepAlive && framing_ != Framing::UntilClose;
    bodyPending_ = framing_ != Framing::None;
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
    if (!bodyPending_) return 0;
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
                reusable_ = false;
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
    bodyPending_ = false;
    if (!reusable_) Close();
    return total;
}

void HttpConnection::SkipBody() {
    if (!bodyPending_) return;
    if (framing_ == Framing::UntilClose || (framing_ == Framing::Counted && bodyLength_ > kMaxSkippedBody)) {
        Close();
        return;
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
}

HttpResponse HttpConnection::Get(const std::string& target, int64_t first, int64_t last,
                                 const BodySink& sink) {
    HttpResponse response = Send(target, first, last);
    ReadBody(sink);
    return response;
}

}  // namespace engine
