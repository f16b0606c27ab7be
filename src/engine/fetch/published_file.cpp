// The addresses of published files, and fetching one into memory.
#include "engine/fetch/published_file.h"

#include "engine/http/percent_encoding.h"
#include "rtl/sysutils.h"

namespace engine {
namespace {

std::string PathOf(const Url& url) { return url.Target.substr(0, url.Target.find('?')); }

EPublishedTooLong TooLong(const Url& address, int64_t most) {
    return EPublishedTooLong(address.Text() + " is longer than " + IntToStr(most) +
                             " bytes, more than such a file holds for this one");
}

}  // namespace

Url SuffixedUrl(const Url& url, const std::string& suffix) {
    Url published = url;
    published.Target = PathOf(url) + suffix;
    return published;
}

Url BesideUrl(const Url& url, const std::string& name) {
    Url published = url;
    const std::string path = PathOf(url);
    published.Target = path.substr(0, path.rfind('/') + 1) + name;
    return published;
}

std::string FileNameOf(const Url& url) {
    const std::string path = PathOf(url);
    return PercentDecoded(path.substr(path.rfind('/') + 1));
}

std::optional<std::vector<uint8_t>> FetchPublished(RangeClient& client, const Url& address, int64_t limit) {
    return FetchPublished(client, address, [limit](std::span<const uint8_t>) { return limit; });
}

std::optional<std::vector<uint8_t>> FetchPublished(
    RangeClient& client, const Url& address,
    const std::function<int64_t(std::span<const uint8_t> start)>& limit) {
    std::vector<uint8_t> bytes;
    int64_t most = limit({});
    const bool found = client.FetchWhole(address, [&](const uint8_t* data, size_t count) {
        bytes.insert(bytes.end(), data, data + count);
        if (static_cast<int64_t>(bytes.size()) > most) most = limit(bytes);
        if (static_cast<int64_t>(bytes.size()) > most) throw TooLong(address, most);
    });
    if (!found) return std::nullopt;
    return bytes;
}

void RequireWithinLimit(const Url& address, std::span<const uint8_t> bytes,
                        const std::function<int64_t(std::span<const uint8_t> start)>& limit) {
    const int64_t size = static_cast<int64_t>(bytes.size());
    int64_t most = limit({});
    if (size > most) most = limit(bytes);
    if (size > most) throw TooLong(address, most);
}

}  // namespace engine
