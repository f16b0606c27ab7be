// Fetching exact ranges: redirects, the answer's checks, and the body streamed to the caller.
#include "engine/fetch/range_client.h"

#include <algorithm>

#include "engine/http/multipart_ranges.h"
#include "engine/http/range_answer.h"
#include "rtl/sysutils.h"

namespace engine {
ESizeDiffers::ESizeDiffers(int64_t expected, int64_t size)
    : Exception("the server's copy holds " + IntToStr(size) + " bytes, not the " + IntToStr(expected) +
                " expected"),
      expected_(expected),
      size_(size) {}

RangeClient::RangeClient(ServerCopy& copy, ClientSettings settings, TransportFactory connect)
    : copy_(copy), settings_(std::move(settings)), connect_(std::move(connect)) {}

RangeClient::~RangeClient() = default;

int64_t RangeClient::Connections() const {
    return closedConnections_ + (connection_ ? connection_->Connections() : 0);
}

int64_t RangeClient::Requests() const {
    return closedRequests_ + (connection_ ? connection_->Requests() : 0);
}

HttpConnection& RangeClient::ConnectionTo(const Endpoint& endpoint) {
    if (!connection_ || !(connection_->Where() == endpoint)) {
        if (connection_) {
            closedConnections_ += connection_->Connections();
            closedRequests_ += connection_->Requests();
        }
        connection_ = std::make_unique<HttpConnection>(endpoint, settings_, connect_);
    }
    return *connection_;
}

void RangeClient::ConnectionFailed(const Exception& failure) const {
    const bool cancelled = settings_.Cancelled != nullptr && settings_.Cancelled->load();
    if (Connections() != answeredOn_ && !cancelled) throw EConnectionUnserved(failure.Message());
    throw;
}

void RangeClient::RequestTo(const Url& address, const std::string& ranges, int64_t first, int64_t last) {
    HttpConnection& connection = ConnectionTo(copy_.EndpointOf(address));
    try {
        if (ranges.empty())
            connection.Request(address.Target, first, last);
        else
            connection.RequestRanges(address.Target, ranges);
    } catch (const Exception& failure) {
        ConnectionFailed(failure);
    }
}

HttpResponse RangeClient::Exchange(Url& address, const std::string& ranges) {
    RequestTo(address, ranges, -1, -1);
    return Answer(address, ranges, -1, -1);
}

HttpResponse RangeClient::Answer(Url& address, const std::string& ranges, int64_t first, int64_t last) {
    for (int redirects = 0;; ++redirects) {
        HttpConnection& connection = *connection_;
        HttpResponse response;
        try {
            response = connection.Response();
        } catch (const Exception& failure) {
            ConnectionFailed(failure);
        }
        answeredOn_ = Connections();
        if (!response.IsRedirect()) return response;
        if (response.Location.empty()) {
            connection.Close();
            throw ERangeRefused("the server answered \"" + response.StatusLine + "\" for " + address.Text() +
                                " without saying where to");
        }
        Url next;
        try {
            next = ResolveLocation(address, response.Location);
        } catch (const Exception& error) {
            connection.Close();
            throw ERangeRefused("the server redirected " + address.Text() +
                                " to an address that cannot be used: " + error.Message());
        }
        // As browsers and curl do: what was asked for over TLS is never fetched without it.
        if (address.Tls() && !next.Tls()) {
            connection.Close();
            throw ERangeRefused("the server redirected " + address.Text() + " to " + next.Text() +
                                ", which is not encrypted: a redirect from https to http is not followed");
        }
        if (redirects == kMaxRedirects) {
            connection.Close();
            throw ERangeRefused("the server redirected more than " + IntToStr(kMaxRedirects) +
                                " times; the last redirect went to " + next.Text());
        }
        // A redirect's page is not read past a short one: the connection closes instead.
        fetched_ += connection.SkipBody();
        copy_.Redirected(address, next);
        address = next;
        RequestTo(address, ranges, first, last);
    }
}

int64_t RangeClient::Receive(const BodySink& sink, int64_t expected) {
    int64_t got = 0;
    const int64_t length = connection_->ReadBody([&](const uint8_t* data, size_t count) {
        fetched_ += static_cast<int64_t>(count);
        // A chunked or unframed body could carry more than the range: none of it reaches sink.
        if (expected >= 0 && got + static_cast<int64_t>(count) > expected)
            throw ERangeRefused("the server sent more than the " + IntToStr(expected) + " bytes asked for");
        got += static_cast<int64_t>(count);
        sink(data, count);
    });
    if (expected >= 0 && length != expected)
        throw ERangeRefused("the server's answer ended after " + IntToStr(length) + " of the " +
                            IntToStr(expected) + " bytes asked for");
    return length;
}

void RangeClient::RequireExpectedSize(const HttpResponse& response) {
    // The answers of ranges say the size: a 206 with its Content-Range, a 416 with "bytes */SIZE"
    // (a range past the end of a shorter copy). A server that cuts a range at the end of its copy
    // says the size as well, so that answer is refused for its size, not for its range.
    if (response.ContentRangeLines == 0) return;
    const int64_t total = response.Range ? response.Range->Total : -1;
    if (response.Status == 206 || (response.Status == 416 && total >= 0))
        RequireExpectedSize(total, response.ContentRangeText);
}

void RangeClient::RequireExpectedSize(int64_t total, const std::string& contentRange) {
    const int64_t expected = copy_.ExpectedSize();
    if (expected < 0 || total == expected) return;
    connection_->Close();
    if (total < 0)
        throw ERangeRefused(
            "the server does not say how large its copy is (\"Content-Range: " + contentRange + "\")");
    // After an answer of the expected size was taken, another size is the copy changing.
    if (copy_.Validators().Total() == expected)
        throw EServerChanged("it held " + IntToStr(expected) + " bytes, now " + IntToStr(total));
    throw ESizeDiffers(expected, total);
}

void RangeClient::Ask(int64_t first, int64_t last) {
    asked_ = copy_.Current();
    RequestTo(asked_, std::string(), first, last);
}

int64_t RangeClient::Fetch(int64_t first, int64_t last, const BodySink& sink) {
    Ask(first, last);
    return Take(first, last, sink);
}

int64_t RangeClient::Take(int64_t first, int64_t last, const BodySink& sink) {
    Url address = std::move(asked_);
    const HttpResponse response = Answer(address, std::string(), first, last);
    RequireExpectedSize(response);
    if (const auto problem = RangeRefusal(response, first, last)) {
        connection_->Close();
        throw ERangeRefused(*problem);
    }
    const int64_t total = response.Range->Total;
    try {
        copy_.Validators().Check(response, total);
    } catch (...) {
        connection_->Close();
        throw;
    }
    Receive(sink, last - first + 1);
    return total;
}

void RangeClient::Connect() { ConnectionTo(copy_.EndpointOf(copy_.Current())).Connect(); }

RangeClient::ProbedSize RangeClient::ProbeSize() {
    Url address = copy_.Current();
    const HttpResponse response = Exchange(address, "0-0");
    RequireExpectedSize(response);
    // An empty copy has no first byte: "416" with "bytes */0", or a whole answer of no bytes.
    const bool empty = (response.Status == 416 && response.Range && response.Range->Total == 0) ||
                       (response.Status == 200 && response.ContentLength == 0);
    if (empty) {
        RequireExpectedSize(0, "");
        connection_->SkipBody();
        copy_.Validators().Check(response, 0);
        return {0, response.Status == 416};
    }
    if (const auto problem = RangeRefusal(response, 0, 0)) {
        connection_->Close();
        throw ERangeRefused(*problem);
    }
    const int64_t total = response.Range->Total;
    if (total < 0) {
        connection_->Close();
        throw ERangeRefused("the server does not say how large its copy is (\"Content-Range: " +
                            response.ContentRangeText + "\")");
    }
    try {
        copy_.Validators().Check(response, total);
    } catch (...) {
        connection_->Close();
        throw;
    }
    Receive([](const uint8_t*, size_t) {}, 1);
    return {total, true};
}

bool RangeClient::FetchWhole(const Url& address, const BodySink& sink) {
    Url where = address;
    const HttpResponse response = Exchange(where, "");
    if (response.Status == 404 || response.Status == 410) {
        connection_->SkipBody();
        return false;
    }
    if (response.Status != 200) {
        connection_->Close();
        throw ERangeRefused("the server answered \"" + response.StatusLine + "\" for " + where.Text());
    }
    if (const auto coding = NotRawBy(response, BodyReader::Framed)) {
        connection_->Close();
        throw ERangeRefused("the server sent " + where.Text() + " with \"" + *coding +
                            "\", which this program cannot read");
    }
    Receive(sink, -1);
    return true;
}

namespace {

// A part far longer than the ranges it holds (a server that answers with the whole file as one
// part, say) is not read: the ranges are asked for alone instead.
struct LongPart {};
constexpr int64_t kMostSkippedInPart = 64 * 1024;

// Where the bytes of the parts of an answer go: to the ranges asked for that each part holds, the
// bytes between them dropped.
class PartRouter {
public:
    explicit PartRouter(std::span<WantedRange* const> ranges) : ranges_(ranges) {}

    void Part(const ContentRange& part) {
        at_ = part.First;
        // The ranges the part touches must lie in it whole, and not have come already.
        next_ = static_cast<size_t>(std::lower_bound(ranges_.begin(), ranges_.end(), part.First,
                                                     [](const WantedRange* range, int64_t first) {
                                                         return range->Range.Last < first;
                                                     }) -
                                    ranges_.begin());
        for (size_t i = next_; i < ranges_.size() && ranges_[i]->Range.First <= part.Last; ++i) {
            const ByteRange& range = ranges_[i]->Range;
            const std::string asked = "bytes " + IntToStr(range.First) + "-" + IntToStr(range.Last);
            if (range.First < part.First || range.Last > part.Last)
                throw ERangeRefused("the server sent a part of bytes " + IntToStr(part.First) + "-" +
                                    IntToStr(part.Last) + ", which holds only some of the " + asked +
                                    " asked for");
            if (ranges_[i]->Came) throw ERangeRefused("the server sent the " + asked + " twice");
        }
        int64_t held = 0;
        for (size_t i = next_; i < ranges_.size() && ranges_[i]->Range.First <= part.Last; ++i)
            held += ranges_[i]->Range.Length();
        if (part.Last - part.First + 1 > 2 * held + kMostSkippedInPart) throw LongPart{};
        for (size_t i = next_; i < ranges_.size() && ranges_[i]->Range.First <= part.Last; ++i)
            ranges_[i]->Came = true;
    }

    void Bytes(const uint8_t* data, size_t count) {
        while (count > 0) {
            while (next_ < ranges_.size() && ranges_[next_]->Range.Last < at_) ++next_;
            const int64_t end = at_ + static_cast<int64_t>(count);
            if (next_ == ranges_.size() || ranges_[next_]->Range.First >= end) {
                at_ = end;  // bytes between the ranges asked for
                return;
            }
            WantedRange& wanted = *ranges_[next_];
            if (wanted.Range.First > at_) {
                const size_t skip = static_cast<size_t>(wanted.Range.First - at_);
                data += skip;
                count -= skip;
                at_ = wanted.Range.First;
            }
            const size_t n = static_cast<size_t>(
                std::min<int64_t>(wanted.Range.Last + 1 - at_, static_cast<int64_t>(count)));
            wanted.Sink(data, n);
            data += n;
            count -= n;
            at_ += static_cast<int64_t>(n);
        }
    }

private:
    std::span<WantedRange* const> ranges_;
    int64_t at_ = 0;   // the offset of the part's next byte
    size_t next_ = 0;  // the first range that may still get bytes of the part
};

}  // namespace

void RangeClient::FetchRanges(std::span<WantedRange* const> ranges) {
    if (ranges.size() == 1) {
        Fetch(ranges[0]->Range.First, ranges[0]->Range.Last, ranges[0]->Sink);
        ranges[0]->Came = true;
        return;
    }
    std::string rangeList;
    for (size_t i = 0; i < ranges.size(); ++i) {
        const ByteRange& range = ranges[i]->Range;
        if (range.First < 0 || range.Last < range.First ||
            (i > 0 && range.First <= ranges[i - 1]->Range.Last + 1))
            throw Exception("the ranges of one request must be in offset order, apart from each other");
        if (i > 0) rangeList += ',';
        rangeList += IntToStr(range.First);
        rangeList += '-';
        rangeList += IntToStr(range.Last);
    }
    Url address = copy_.Current();
    const HttpResponse response = Exchange(address, rangeList);
    RequireExpectedSize(response);
    const std::optional<std::string> boundary = ByteRangesBoundary(response.ContentType);
    const bool onePart = response.ContentRangeLines > 0;
    if (response.Status != 206 || NotRawBy(response, BodyReader::Framed) || (!boundary && !onePart)) {
        // Not an answer of ranges: what it holds is not read, and the ranges are asked for alone.
        connection_->Close();
        return;
    }
    PartRouter router(ranges);
    bool checked = false;
    const auto part = [&](const ContentRange& range) {
        if (!checked) {
            checked = true;
            RequireExpectedSize(range.Total,
                                "bytes " + IntToStr(range.First) + "-" + IntToStr(range.Last) + "/*");
            try {
                copy_.Validators().Check(response, range.Total);
            } catch (...) {
                connection_->Close();
                throw;
            }
        } else if (range.Total >= 0 && range.Total != copy_.Validators().Total()) {
            throw EServerChanged("one part of its answer says it holds " + IntToStr(range.Total) + " bytes");
        }
        router.Part(range);
    };
    if (onePart) {
        if (!response.Range || response.Range->First < 0) {
            connection_->Close();
            throw ERangeRefused("the server sent \"Content-Range: " + response.ContentRangeText +
                                "\", which names no range of bytes");
        }
        try {
            part(*response.Range);
        } catch (const LongPart&) {
            connection_->Close();
            return;
        }
        Receive([&](const uint8_t* data, size_t count) { router.Bytes(data, count); },
                response.Range->Last - response.Range->First + 1);
        return;
    }
    MultipartRangesReader reader(*boundary, part,
                                 [&](const uint8_t* data, size_t count) { router.Bytes(data, count); });
    try {
        Receive([&](const uint8_t* data, size_t count) { reader.Feed(data, count); }, -1);
    } catch (const LongPart&) {
        // The parts before it came whole; what is left of the answer is not read.
        connection_->Close();
        return;
    } catch (const EMultipartRanges& error) {
        // What the reader found wrong with the parts is a refusal of the answer like the others.
        connection_->Close();
        throw ERangeRefused(error.Message());
    }
    if (!reader.Finished())
        throw ERangeRefused("the server's answer of several ranges ended before its last part");
}

}  // namespace engine
