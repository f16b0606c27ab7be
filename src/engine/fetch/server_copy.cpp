// The shared address and validator of one job's server copy.
#include "engine/fetch/server_copy.h"

namespace engine {
// Members are initialised in declaration order, so original_ must be declared before current_, or
// it would copy an address already moved from.
ServerCopy::ServerCopy(Url address, Route route, std::function<void(const std::string&)> notice)
    : original_(address),
      route_(std::move(route)),
      notice_(std::move(notice)),
      current_(std::move(address)) {}

Url ServerCopy::Current() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return current_;
}

void ServerCopy::Redirected(const Url& from, const Url& to) {
    bool first = false;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // A client that set out from an older address does not overwrite a newer current_.
        if (from.Text() == current_.Text()) current_ = to;
        first = said_.insert(to.Text()).second;
    }
    // Called after the lock is released, so the callback may call Current() without deadlock.
    if (first) Notice("redirected to " + to.Text());
}

void ServerCopy::Notice(const std::string& line) const {
    if (notice_) notice_(line);
}

}  // namespace engine
