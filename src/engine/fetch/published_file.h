// Files a server publishes beside the one it serves, to say what that one holds (its zsync control
// file, URL.zsync; its digest, URL.sha256 or a SHA256SUMS in the same folder): where they are, and
// fetching one whole.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/fetch/range_client.h"
#include "engine/http/url.h"
#include "rtl/exception.h"

namespace engine {
// url with suffix added to its path ("/a/file.iso" -> "/a/file.iso.zsync"); its query is dropped.
Url SuffixedUrl(const Url& url, const std::string& suffix);
// The file called name in the folder of url's path.
Url BesideUrl(const Url& url, const std::string& name);
// The name of the file url names: the last part of its path, with its %XX escapes undone.
std::string FileNameOf(const Url& url);

// A published file longer than such a file can be for the one it describes; nothing of it is used.
class EPublishedTooLong : public Exception {
    using Exception::Exception;
};

// Fetches the published file at address whole. Nothing when the server has none (404, 410). Fails
// when it is longer than limit bytes (EPublishedTooLong, its answer left unread), or as FetchWhole
// does.
std::optional<std::vector<uint8_t>> FetchPublished(RangeClient& client, const Url& address, int64_t limit);
// The same, for a file whose first bytes tell how long it may be: limit(start) is the most bytes a
// file that begins with start may hold. It is asked with no bytes, then again each time the file
// grows past what it last allowed; the file fails when it is still longer.
std::optional<std::vector<uint8_t>> FetchPublished(
    RangeClient& client, const Url& address,
    const std::function<int64_t(std::span<const uint8_t> start)>& limit);
// Fails as FetchPublished does (EPublishedTooLong) when bytes, the published file at address fetched
// whole some other way, hold more than limit allows.
void RequireWithinLimit(const Url& address, std::span<const uint8_t> bytes,
                        const std::function<int64_t(std::span<const uint8_t> start)>& limit);

}  // namespace engine
