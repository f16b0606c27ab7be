// Fetching exact ranges: redirects, the answer's checks, and the body streamed to the caller.
#include "engine/range_client.h"

#include <initializer_list>

#include "rtl/ascii_text.h"
#include "rtl/sysutils.h"

namespace {

std::string RangeText(int64_t first, int64_t last) {
    return "bytes " + IntToStr(first) + "-" + IntToStr(last);
}

// Whether a coding list ("gzip, chunked") names anything but the ones in plain.
bool NamesOtherThan(const std::string& codings, std::initializer_list<const char*> plain) {
    size_t pos = 0;
    while (pos <= codings.size()) {
        size_t comma = codings.find(',', pos);
        if (comma == std::string::npos) comma = codings.size();
        const std::string token =
            ascii_text::Lower(ascii_text::Trim(std::string_view(codings).substr(pos, comma - pos)));
        bool known = token.empty();
        for (const char* name : plain) known = known || token == name;
        if (!known) return true;
        pos = comma + 1;
    }
    return false;
}

// The codings other than chunked framing (which the connection takes off): a body sent with one
// of them is not the file's raw bytes.
bool EncodedOtherwise(const HttpResponse& response) {
    return NamesOtherThan(response.ContentEncoding, {"identity"}) ||
           NamesOtherThan(response.TransferEncoding, {"identity", "chunked"});
}

// Empty when the answer is the exact 206 for first-last; otherwise what a user reads instead.
std::optional<std::string> ExactRangeProblem(const HttpResponse& response, int64_t first, int64_t last) {
    const std::string wanted = RangeText(first, last);
    if (response.Status == 200)
        return "the server does not serve byte ranges: it answered \"" + response.StatusLine +
               "\" with the whole file to a request for " + wanted;
    if (response.Status == 416) {
        if (response.Range && response.Range->Total >= 0)
            return "the server has no " + wanted + ": its copy holds " + IntToStr(response.Range->Total) +
                   " bytes";
        return "the server has no " + wanted + " (\"" + response.StatusLine + "\")";
    }
    if (response.Status != 206)
        return "the server answered \"" + response.StatusLine + "\" to a request for " + wanted;
    if (EncodedOtherwise(response))
        return "the server sent its answer with \"" + response.EncodedBy.value_or(response.ContentEncoding) +
               "\", so its body is not the raw " + wanted;
    if (response.ContentRangeLines == 0)
        return "the server's partial answer names no Content-Range, so it may not be " + wanted;
    if (!response.Range || response.Range->First != first || response.Range->Last != last)
        return "the server sent \"Content-Range: " + response.ContentRangeText + "\" instead of " + wanted;
    if (response.ContentLength >= 0 && response.ContentLength != last - first + 1)
        return "the server announced " + IntToStr(response.ContentLength) + " bytes for " + wanted + " (" +
               IntToStr(last - first + 1) + " bytes)";
    return std::nullopt;
}

}  // namespace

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

HttpResponse RangeClient::Exchange(Url& address, int64_t first, int64_t last) {
    for (int redirects = 0;; ++redirects) {
        HttpConnection& connection = ConnectionTo(copy_.EndpointOf(address));
        HttpResponse response = connection.Send(address.Target, first, last);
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
        if (redirects == kMaxRedirects) {
            connection.Close();
            throw ERangeRefused("the server redirected more than " + IntToStr(kMaxRedirects) +
                                " times; the last redirect went to " + next.Text());
        }
        fetched_ += connection.ReadBody([](const uint8_t*, size_t) {});
        copy_.Redirected(address, next);
        address = next;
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

int64_t RangeClient::Fetch(int64_t first, int64_t last, const BodySink& sink) {
    Url address = copy_.Current();
    const HttpResponse response = Exchange(address, first, last);
    if (const auto problem = ExactRangeProblem(response, first, last)) {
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

int64_t RangeClient::Probe() {
    Url address = copy_.Current();
    const HttpResponse response = Exchange(address, 0, 0);
    // An empty copy has no first byte: "416" with "bytes */0", or a whole answer of no bytes.
    const bool empty = (response.Status == 416 && response.Range && response.Range->Total == 0) ||
                       (response.Status == 200 && response.ContentLength == 0);
    if (empty) {
        connection_->SkipBody();
        copy_.Validators().Check(response, 0);
        return 0;
    }
    if (const auto problem = ExactRangeProblem(response, 0, 0)) {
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
    return total;
}

bool RangeClient::FetchWhole(const Url& address, const BodySink& sink) {
    Url where = address;
    const HttpResponse response = Exchange(where, -1, -1);
    if (response.Status == 404 || response.Status == 410) {
        connection_->SkipBody();
        return false;
    }
    if (response.Status != 200) {
        connection_->Close();
        throw ERangeRefused("the server answered \"" + response.StatusLine + "\" for " + where.Text());
    }
    if (EncodedOtherwise(response)) {
        connection_->Close();
        throw ERangeRefused("the server sent " + where.Text() + " with \"" +
                            response.EncodedBy.value_or(response.ContentEncoding) +
                            "\", which this program cannot read");
    }
    Receive(sink, -1);
    return true;
}
