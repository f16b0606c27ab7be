// The workers' notices, kept until the calling thread says them.
#include "engine/fetch/job_mailbox.h"

namespace engine {
void JobMailbox::Notice(const std::string& line) {
    const std::lock_guard<std::mutex> lock(mutex_);
    notices_.push_back(line);
}

void JobMailbox::DeliverNotices(const JobEvents& events) {
    std::vector<std::string> lines;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (notices_.empty()) return;
        lines.swap(notices_);
    }
    if (events.Notice)
        for (const std::string& line : lines) events.Notice(line);
}

}  // namespace engine
