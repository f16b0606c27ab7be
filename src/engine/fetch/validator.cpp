// Comparing each answer's validators with the first answer's.
#include "engine/fetch/validator.h"

#include "rtl/sysutils.h"

namespace engine {
namespace {

// A weak ETag ("W/...") may stay the same while bytes change: it does not vouch for a range.
bool IsStrong(const std::string& etag) { return !etag.empty() && etag.rfind("W/", 0) != 0; }

}  // namespace

EServerChanged::EServerChanged(const std::string& what, const std::string& job)
    : Exception("the server's copy changed during the " + job + " (" + what + ")"), what_(what) {}

// The lock spans the whole comparison, so when several connections get their first answers at
// once, exactly one sets the reference and the others are measured against it.
void Validator::Check(const HttpResponse& response, int64_t total) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!set_) {
        set_ = true;
        // Just one of the two is kept: with a strong ETag, lastModified_ stays empty and a changed
        // date alone stops nothing. With neither, only the size is left to compare.
        etag_ = IsStrong(response.ETag) ? response.ETag : "";
        lastModified_ = etag_.empty() ? response.LastModified : "";
        total_ = total;
        head_ = CopyHead{response.Link, response.Digest, response.ReprDigest, response.LastModified};
        return;
    }
    // The text must be equal, so a later answer with no ETag, or with a weak one, counts as a
    // change too.
    if (!etag_.empty() && response.ETag != etag_)
        throw EServerChanged("its ETag was " + etag_ + ", now " +
                             (response.ETag.empty() ? std::string("none") : response.ETag));
    if (!lastModified_.empty() && response.LastModified != lastModified_)
        throw EServerChanged(
            "it was last modified " + lastModified_ + ", now " +
            (response.LastModified.empty() ? std::string("unknown") : response.LastModified));
    if (total_ >= 0 && total >= 0 && total != total_)
        throw EServerChanged("it held " + IntToStr(total_) + " bytes, now " + IntToStr(total));
    // A first answer without a size leaves the place open: after totals of -1, then 500, the 500
    // is held, and a later 600 throws while another -1 passes.
    if (total_ < 0) total_ = total;
}

bool Validator::Held() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return set_ && (!etag_.empty() || !lastModified_.empty());
}

int64_t Validator::Total() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return total_;
}

CopyHead Validator::Head() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return head_;
}

}  // namespace engine
