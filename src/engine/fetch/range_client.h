// What a job fetches with: exact byte ranges of the server's copy, over one kept connection,
// following redirects and checking that every answer is the exact range asked for, from the same
// copy. One RangeClient per thread; the ServerCopy is shared by all of a job's clients.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "engine/fetch/server_copy.h"
#include "engine/http/http_connection.h"
#include "engine/http/transport.h"
#include "engine/local/byte_range.h"
#include "rtl/exception.h"

namespace engine {
// The server did not answer with the range asked for: a 200 (it does not serve ranges), another
// range, an error status. Its message says what came instead.
class ERangeRefused : public Exception {
    using Exception::Exception;
};

// A connection failed before it gave its client any answer (it could not be opened, or the server
// closed it at once): a server may take fewer connections than a job opens. The message is the
// connection's.
class EConnectionUnserved : public Exception {
    using Exception::Exception;
};

// The server's copy holds another number of bytes than the job expects (ServerCopy::ExpectSize),
// as an answer says; nothing of that answer was used.
class ESizeDiffers : public Exception {
public:
    ESizeDiffers(int64_t expected, int64_t size);
    int64_t Expected() const { return expected_; }
    int64_t Size() const { return size_; }

private:
    int64_t expected_;
    int64_t size_;
};

// A range wanted of the server's copy, and where its bytes go: a range carries its own sink from
// the one who wants it to the socket's answer, so its bytes travel straight back to it whoever
// puts the request together.
struct WantedRange {
    ByteRange Range;
    BodySink Sink;      // its bytes, in order, once each
    bool Came = false;  // its bytes came (set by the fetch)
};

class RangeClient {
public:
    static constexpr int kMaxRedirects = 5;

    RangeClient(ServerCopy& copy, ClientSettings settings, TransportFactory connect = ConnectTransport);
    ~RangeClient();
    RangeClient(const RangeClient&) = delete;
    RangeClient& operator=(const RangeClient&) = delete;

    // Fetches bytes first to last (inclusive) of the server's copy and streams them to sink. The
    // answer must be the exact 206 for them, from the copy the job started with (its validator),
    // of the size the job expects if it expects one; else nothing reaches sink and ERangeRefused
    // (or EServerChanged, ESizeDiffers) is thrown. A body that ends
    // short fails after sink has seen what came. Returns the copy's size in bytes, or -1 when the
    // answer does not say.
    int64_t Fetch(int64_t first, int64_t last, const BodySink& sink);
    // Fetch in two steps, for a caller that keeps requests under way on several connections at
    // once: Ask sends the request for bytes first to last and returns without waiting for the
    // answer; Take, given the same range, reads the answer and does what Fetch does with it.
    void Ask(int64_t first, int64_t last);
    int64_t Take(int64_t first, int64_t last, const BodySink& sink);
    // Fetches several ranges (in offset order, none touching another) with one request. The answer
    // may be of several parts (multipart/byteranges), each the bytes of one or more of the ranges,
    // in any order, or one part holding them all; it must come from the copy the job started with.
    // Each range's bytes reach its sink once, in order, and its Came is set. The ranges a server
    // does not give this way (it answers with the whole file, an error, the parts of only some)
    // are left with Came false, its answer is left unread, and the caller fetches them one at a
    // time. Fails as Fetch does when the answer is not what it says (a part that holds only some of
    // a range, the same range twice, a body that ends before its last part), or the copy changed.
    void FetchRanges(std::span<WantedRange* const> ranges);
    // The copy's size, from a request for its first byte (which also sets the validator). An empty
    // copy is 0 bytes. Fails with ESizeDiffers when the job expects another size.
    int64_t Probe() { return ProbeSize().Size; }
    // The same, with how the answer told it.
    struct ProbedSize {
        int64_t Size = 0;
        // Told by an answer of ranges (206, or 416 with "bytes */SIZE"), not by a whole answer of
        // no bytes (200), which a server that ignores ranges gives whatever the file holds.
        bool Exact = true;
    };
    ProbedSize ProbeSize();
    // Opens the connection to the copy's current address now, if none is open (HttpConnection::Connect).
    void Connect();
    // Fetches the whole resource at address (a control file, a digest list: another file than the
    // copy, so no validator applies). False when the server has none (404, 410); any other answer
    // than 200 fails.
    bool FetchWhole(const Url& address, const BodySink& sink);

    // Body bytes received by this client so far, redirect pages and refused answers included.
    int64_t BytesFetched() const { return fetched_; }
    // Connections this client opened, and requests it sent.
    int64_t Connections() const;
    int64_t Requests() const;

private:
    // Sends the request to address, following redirects; the connection is left at the body of
    // the final answer, and address is where it came from.
    HttpResponse Exchange(Url& address, const std::string& ranges);
    // The halves of Exchange: the request for ranges, or when it is empty for bytes first-last
    // (first < 0: the whole resource), sent to address; then its answer read, following redirects.
    void RequestTo(const Url& address, const std::string& ranges, int64_t first, int64_t last);
    HttpResponse Answer(Url& address, const std::string& ranges, int64_t first, int64_t last);
    HttpConnection& ConnectionTo(const Endpoint& endpoint);
    // Streams the body of the last answer to sink, expecting exactly expected bytes (-1: any).
    int64_t Receive(const BodySink& sink, int64_t expected);
    // When the job expects a size: refuses an answer that tells another, or none (the answer's
    // Content-Range, or a part's), before anything of it is used. An answer that tells no size
    // because it is no answer of a range is left to the other checks.
    void RequireExpectedSize(const HttpResponse& response);
    void RequireExpectedSize(int64_t total, const std::string& contentRange);

    // Passes on a failure of the connection, as EConnectionUnserved when it is one opened since the
    // last answer came (it has given none).
    [[noreturn]] void ConnectionFailed(const Exception& failure) const;

    ServerCopy& copy_;
    ClientSettings settings_;
    TransportFactory connect_;
    std::unique_ptr<HttpConnection> connection_;
    Url asked_;  // where the request Ask sent went
    // Connections() when an answer's head last came: a connection opened since has given none.
    int64_t answeredOn_ = -1;
    int64_t fetched_ = 0;
    int64_t closedConnections_ = 0;  // of connections given up for another endpoint
    int64_t closedRequests_ = 0;
};

}  // namespace engine
