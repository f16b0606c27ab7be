// The places' connections, a thread each, taking pieces from one shared list; the calling thread
// hands on what passed its check and drops the places that failed.
#include "engine/fetch/mirror_fetch.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "rtl/ascii_text.h"
#include "rtl/sysutils.h"

namespace engine {
namespace {

// One request asks for consecutive pieces up to about this many bytes (one piece at least).
constexpr int64_t kTaskBytes = 4 << 20;
// The pieces are cut into at least this many tasks per connection.
constexpr size_t kTasksPerConnection = 4;
// Pieces handed on in order are fetched at most this many per connection ahead of the next one.
constexpr size_t kAheadPerConnection = 4;
// Pieces that passed their check wait for the calling thread at most this many per connection.
constexpr size_t kReadyPerConnection = 4;
constexpr auto kReportEvery = std::chrono::milliseconds(100);

JobSettings MirrorSettings(const JobSettings& settings, const Url& mirror) {
    JobSettings own = settings;
    own.Address = mirror;
    const Url& job = settings.Address;
    const bool sameServer = ascii_text::EqualNoCase(mirror.Host, job.Host) && mirror.Port == job.Port &&
                            mirror.Scheme == job.Scheme;
    if (!sameServer) own.ConnectTo = ConnectOverride{};
    return own;
}

struct Ready {
    size_t Piece = 0;
    std::vector<uint8_t> Bytes;
};

// What one place failed with, for the calling thread to say.
struct Failure {
    size_t Place = 0;
    std::string Why;
};

}  // namespace

class PlacesFetch::Run {
public:
    Run(MirrorPlaces& places, const PieceCheck& check) : places_(places), check_(check) {
        for (size_t place = 0; place < places.Count(); ++place) {
            if (places.Proven(place)) proven_.insert(place);
            if (places.Dropped(place)) dropped_.insert(place);
            placeUnderWay_[place] = 0;
        }
        for (size_t place = 0; place < places.Count(); ++place)
            if (!places.Dropped(place))
                connections_ += static_cast<size_t>(places.Connections(place).Count());
        ahead_ = std::max<size_t>(8, kAheadPerConnection * connections_);
        mostReady_ = std::max<size_t>(4, kReadyPerConnection * connections_);
    }

    // The lanes of the places from..to-1 in use.
    void Start(size_t from, size_t to) {
        for (size_t place = from; place < to; ++place) {
            if (places_.Dropped(place)) continue;
            for (int worker = 0; worker < places_.Connections(place).Count(); ++worker) {
                // Counted under the lock: a lane that started before may be ending already.
                {
                    const std::lock_guard<std::mutex> lock(mutex_);
                    ++running_;
                }
                try {
                    threads_.emplace_back([this, place, worker] { Lane(place, worker); });
                } catch (...) {
                    const std::lock_guard<std::mutex> lock(mutex_);
                    --running_;
                    throw;
                }
            }
        }
    }

    // Pieces that may be fetched before the list is whole, after those given before.
    void Ahead(const std::vector<ByteRange>& pieces) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            for (const ByteRange& piece : pieces) {
                pending_.insert(pieces_.size());
                pieces_.push_back(piece);
            }
        }
        lanesWake_.notify_all();
    }

    // Whether pieces start with those given ahead, each of which is handed on as it comes.
    bool StartsWithAhead(const std::vector<ByteRange>& pieces, size_t inOrderFrom) {
        const std::lock_guard<std::mutex> lock(mutex_);
        return pieces_.size() <= std::min(pieces.size(), inOrderFrom) &&
               std::equal(pieces_.begin(), pieces_.end(), pieces.begin(),
                          [](const ByteRange& a, const ByteRange& b) {
                              return a.First == b.First && a.Last == b.Last;
                          });
    }

    // The whole list, which starts with the pieces given ahead: once the lanes have fetched it, they end.
    void Seal(const std::vector<ByteRange>& pieces, size_t inOrderFrom) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            for (size_t i = pieces_.size(); i < pieces.size(); ++i) {
                pending_.insert(i);
                pieces_.push_back(pieces[i]);
            }
            inOrderFrom_ = inOrderFrom;
            nextInOrder_ = inOrderFrom;
            // Tasks small enough that every connection gets several: a faster place then takes the
            // ones a slower place has not started.
            const size_t tasks = std::max<size_t>(1, kTasksPerConnection * connections_);
            mostPerTask_ = std::max<size_t>(1, (pieces.size() + tasks - 1) / tasks);
            sealed_ = true;
        }
        lanesWake_.notify_all();
    }

    // The calling thread's loop; returns once every piece was handed on, or no lane is left.
    void Deliver(const std::function<void(size_t, std::span<const uint8_t>)>& take,
                 const std::function<void(int64_t, int64_t)>& progress) {
        int64_t total = 0;
        for (const ByteRange& piece : pieces_) total += piece.Length();
        int64_t done = 0;
        if (progress) progress(0, total);
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            SayFailures(lock);
            while (!ready_.empty()) {
                Ready next = std::move(ready_.front());
                ready_.pop_front();
                lanesWake_.notify_all();
                lock.unlock();
                take(next.Piece, next.Bytes);
                done += pieces_[next.Piece].Length();
                if (progress) progress(done, total);
                lock.lock();
                ++delivered_;
            }
            if (delivered_ == pieces_.size() || running_ == 0 || fatal_) break;
            callerWakes_.wait_for(lock, kReportEvery);
            lock.unlock();
            places_.DeliverNotices();
            lock.lock();
        }
        SayFailures(lock);
    }

    // Every lane stopped and joined; from the calling thread, on any way out.
    void Stop() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
            CancelAll();
        }
        lanesWake_.notify_all();
        for (std::thread& thread : threads_)
            if (thread.joinable()) thread.join();
        threads_.clear();
        for (const size_t place : proven_) places_.SetProven(place);
        // Those that failed while no one delivered (ahead of the whole list) are dropped too.
        for (const Failure& failure : failures_) places_.Drop(failure.Place, failure.Why);
        failures_.clear();
        for (size_t place = 0; place < places_.Count(); ++place) {
            places_.Connections(place).Uncancel();
            places_.Connections(place).DeliverNotices();
        }
    }

    size_t Delivered() const { return delivered_; }
    const std::exception_ptr& FatalFailure() const { return fatal_; }
    size_t Left() const { return pieces_.size() - delivered_; }

private:
    // A lane: one connection of one place, until no piece is left for it, its place is dropped, or
    // the job stops.
    void Lane(size_t place, int worker) {
        // A connection opens ahead (the handshake with a far server takes a round trip), so that
        // it starts when it may: a place's first while the list is still being found, the others
        // while it is on trial. Those others wait for a piece to be known, so that a list that
        // stays empty (nothing damaged) costs each place one connection.
        std::unique_lock<std::mutex> lock(mutex_);
        if (worker != 0)
            lanesWake_.wait(
                lock, [&] { return stopping_ || dropped_.count(place) || !pieces_.empty() || sealed_; });
        lock.unlock();
        try {
            places_.Connections(place).Client(worker).Connect();
        } catch (const std::exception&) {
            // Said by the fetch that meets it, if any.
        }
        std::vector<uint8_t> bytes;
        lock.lock();
        for (;;) {
            std::vector<size_t> task;
            // A place is tried with one connection and one piece until a piece of it passes: a
            // place that serves wrong bytes costs one piece, not one per connection.
            lanesWake_.wait(lock, [&] {
                if (stopping_ || dropped_.count(place) || pending_.empty()) return true;
                if (!proven_.count(place) && (worker != 0 || trying_.count(place))) return false;
                return ready_.size() < mostReady_ && Eligible(*pending_.begin()) && WithinShare(place);
            });
            if (stopping_ || dropped_.count(place)) break;
            if (pending_.empty()) {
                // More may come while the list is found, and those under way elsewhere may come back.
                if (underWay_ == 0 && sealed_) break;
                lanesWake_.wait(lock);
                continue;
            }
            task = proven_.count(place) ? TakeTask(mostPerTask_) : TakeTrial(place);
            if (!proven_.count(place)) trying_.insert(place);
            underWay_ += task.size();
            placeUnderWay_[place] += task.size();
            // Copied while the lock is held: the list may grow meanwhile.
            std::vector<ByteRange> ranges;
            for (const size_t piece : task) ranges.push_back(pieces_[piece]);
            lock.unlock();
            const ByteRange range{ranges.front().First, ranges.back().Last};
            bytes.clear();
            bytes.reserve(static_cast<size_t>(range.Length()));
            std::optional<std::string> failure;
            // The pieces that passed, up to the first that did not.
            size_t passed = 0;
            std::vector<Ready> good;
            try {
                places_.Connections(place).Client(worker).Fetch(
                    range.First, range.Last, [&bytes](const uint8_t* data, size_t count) {
                        bytes.insert(bytes.end(), data, data + count);
                    });
                for (; passed < task.size(); ++passed) {
                    const ByteRange& piece = ranges[passed];
                    const std::span<const uint8_t> its(bytes.data() + (piece.First - range.First),
                                                       static_cast<size_t>(piece.Length()));
                    if ((failure = check_(piece, its))) break;
                    good.push_back(Ready{task[passed], std::vector<uint8_t>(its.begin(), its.end())});
                }
            } catch (const ECancelled&) {
                // Its place was dropped, or the job stops: the pieces go back to the list.
            } catch (const ESizeDiffers&) {
                if (place != 0)
                    failure = CurrentWhat();
                else
                    Fatal(lock);
            } catch (const EServerChanged&) {
                if (place != 0)
                    failure = CurrentWhat();
                else
                    Fatal(lock);
            } catch (const std::exception& error) {
                failure = error.what();
            }
            lock.lock();
            underWay_ -= task.size();
            placeUnderWay_[place] -= task.size();
            trying_.erase(place);
            if (!good.empty()) proven_.insert(place);
            for (Ready& ready : good) Passed(std::move(ready));
            for (size_t i = passed; i < task.size(); ++i) pending_.insert(task[i]);
            if (failure && !stopping_ && !dropped_.count(place)) {
                dropped_.insert(place);
                failures_.push_back(Failure{place, *failure});
                // Its other connections stop at once; what they had goes back to the list.
                for (int other = 0; other < places_.Connections(place).Count(); ++other)
                    if (other != worker) places_.Connections(place).Cancel(other);
            }
            lanesWake_.notify_all();
            callerWakes_.notify_one();
        }
        --running_;
        lanesWake_.notify_all();
        callerWakes_.notify_one();
    }

    // The job's own copy holds another size than expected, or changed: that stops the job, as it
    // does when the job fetches from it alone. Takes the lock back; called in a catch block.
    void Fatal(std::unique_lock<std::mutex>& lock) {
        lock.lock();
        if (!fatal_) fatal_ = std::current_exception();
        stopping_ = true;
        CancelAll();
        lock.unlock();
    }

    static std::string CurrentWhat() {
        try {
            throw;
        } catch (const std::exception& error) {
            return error.what();
        }
    }

    // With the lock held: whether a lane may start piece now.
    bool Eligible(size_t piece) const { return piece < inOrderFrom_ || piece < nextInOrder_ + ahead_; }

    // With the lock held: the first pending piece and the consecutive ones after it, up to a task's bytes.
    std::vector<size_t> TakeTask(size_t most) {
        std::vector<size_t> task{*pending_.begin()};
        pending_.erase(pending_.begin());
        int64_t bytes = pieces_[task.front()].Length();
        while (!pending_.empty()) {
            const size_t next = *pending_.begin();
            const bool follows =
                next == task.back() + 1 && pieces_[next].First == pieces_[task.back()].Last + 1;
            // A run does not cross into the pieces handed on in order, so each part's rule holds.
            const bool samePart = (next < inOrderFrom_) == (task.front() < inOrderFrom_);
            if (!follows || !samePart || !Eligible(next) || task.size() >= most ||
                bytes + pieces_[next].Length() > kTaskBytes)
                break;
            bytes += pieces_[next].Length();
            task.push_back(next);
            pending_.erase(pending_.begin());
        }
        return task;
    }

    // With the lock held: the piece a place on trial tries. The mirrors try the first pieces, which
    // the proof of the file hashes first; the job's own address, often simply the nearest server,
    // tries the last one a lane may start, so that should it serve wrong bytes, the first pieces
    // were not waiting on it.
    std::vector<size_t> TakeTrial(size_t place) {
        if (place != 0) {
            const size_t piece = *pending_.begin();
            pending_.erase(pending_.begin());
            return {piece};
        }
        auto it = pending_.end();
        do --it;
        while (it != pending_.begin() && !Eligible(*it));
        const size_t piece = *it;
        pending_.erase(it);
        return {piece};
    }

    // With the lock held: whether the place may start more while the others are in use: the pieces
    // left are shared out evenly, since a place's connections share its line, and pieces piled on
    // one place come no sooner than one after another.
    bool WithinShare(size_t place) const {
        size_t inUse = 0;
        for (size_t other = 0; other < places_.Count(); ++other)
            if (!dropped_.count(other)) ++inUse;
        const size_t left = pending_.size() + underWay_;
        const size_t share = (left + std::max<size_t>(1, inUse) - 1) / std::max<size_t>(1, inUse);
        return placeUnderWay_.at(place) < std::max<size_t>(1, share);
    }

    // With the lock held: a piece that passed, to the hand-over (those in order once their turn came).
    void Passed(Ready ready) {
        if (ready.Piece < inOrderFrom_) {
            ready_.push_back(std::move(ready));
            return;
        }
        held_.emplace(ready.Piece, std::move(ready.Bytes));
        for (auto it = held_.find(nextInOrder_); it != held_.end(); it = held_.find(nextInOrder_)) {
            ready_.push_back(Ready{it->first, std::move(it->second)});
            held_.erase(it);
            ++nextInOrder_;
        }
    }

    // With the lock held: the places that failed dropped and said, on the calling thread.
    void SayFailures(std::unique_lock<std::mutex>& lock) {
        if (failures_.empty()) return;
        std::vector<Failure> failures;
        failures.swap(failures_);
        lock.unlock();
        for (const Failure& failure : failures) places_.Drop(failure.Place, failure.Why);
        places_.DeliverNotices();
        lock.lock();
    }

    // With the lock held.
    void CancelAll() {
        for (size_t place = 0; place < places_.Count(); ++place)
            for (int worker = 0; worker < places_.Connections(place).Count(); ++worker)
                places_.Connections(place).Cancel(worker);
    }

    MirrorPlaces& places_;
    const PieceCheck& check_;
    std::vector<ByteRange> pieces_;  // grows under the lock until sealed
    size_t inOrderFrom_ = SIZE_MAX;  // until sealed, every piece is handed on as it comes
    size_t nextInOrder_ = SIZE_MAX;
    size_t connections_ = 0;
    size_t ahead_ = 0;
    size_t mostReady_ = 0;
    size_t mostPerTask_ = 1;

    std::mutex mutex_;
    std::condition_variable lanesWake_;
    std::condition_variable callerWakes_;
    std::set<size_t> pending_;                     // not started, or given back
    size_t underWay_ = 0;                          // pieces being fetched
    std::map<size_t, size_t> placeUnderWay_;       // of them, by the place fetching them
    std::deque<Ready> ready_;                      // passed, to be handed on
    std::map<size_t, std::vector<uint8_t>> held_;  // passed, waiting for their turn in order
    size_t delivered_ = 0;
    // Places dropped before this run or failed during it. The lanes read this, never the places'
    // own list, which the calling thread writes while they run (SayFailures).
    std::set<size_t> dropped_;
    std::set<size_t> proven_;  // places a piece of which passed its check
    std::set<size_t> trying_;  // places whose first piece is under way
    std::vector<Failure> failures_;
    int running_ = 0;
    bool sealed_ = false;  // the list is whole
    bool stopping_ = false;
    std::exception_ptr fatal_;  // of the job's own copy, thrown on the calling thread
    std::vector<std::thread> threads_;
};

MirrorPlaces::MirrorPlaces(JobConnections& own, const JobSettings& settings, const std::vector<Url>& mirrors,
                           int64_t size)
    : own_(own) {
    own_.Copy().ExpectSize(size);
    addresses_.push_back(settings.Address);
    for (const Url& mirror : mirrors) {
        if (std::any_of(addresses_.begin(), addresses_.end(),
                        [&](const Url& known) { return known.Text() == mirror.Text(); }))
            continue;
        addresses_.push_back(mirror);
        mirrors_.push_back(std::make_unique<JobConnections>(MirrorSettings(settings, mirror), own.Events()));
        mirrors_.back()->Copy().ExpectSize(size);
    }
    dropped_.resize(addresses_.size());
    proven_.resize(addresses_.size(), false);
}

size_t MirrorPlaces::InUse() const {
    return static_cast<size_t>(
        std::count_if(dropped_.begin(), dropped_.end(), [](const auto& why) { return !why.has_value(); }));
}

void MirrorPlaces::Drop(size_t place, const std::string& why) {
    if (dropped_[place]) return;
    dropped_[place] = why;
    own_.Mailbox().Notice("dropped the mirror " + addresses_[place].Text() +
                          " for the rest of the mend: " + why);
}

int64_t MirrorPlaces::MirrorBytesFetched() const {
    int64_t total = 0;
    for (const auto& mirror : mirrors_) total += mirror->BytesFetched();
    return total;
}

void MirrorPlaces::DeliverNotices() {
    own_.DeliverNotices();
    for (const auto& mirror : mirrors_) mirror->DeliverNotices();
}

PlacesFetch::PlacesFetch(MirrorPlaces& places, PieceCheck check, size_t firstPlace)
    : places_(places), check_(std::move(check)), firstPlace_(std::min(firstPlace, places.Count())) {
    run_ = std::make_unique<Run>(places_, check_);
    try {
        run_->Start(firstPlace_, places_.Count());
    } catch (...) {
        run_->Stop();
        throw;
    }
}

PlacesFetch::~PlacesFetch() {
    try {
        run_->Stop();
    } catch (...) {
        // The lanes have stopped; what failed is only the notices of the places dropped meanwhile.
    }
}

void PlacesFetch::Ahead(const std::vector<ByteRange>& pieces) { run_->Ahead(pieces); }

void PlacesFetch::Fetch(const std::vector<ByteRange>& pieces, size_t inOrderFrom,
                        const std::function<void(size_t piece, std::span<const uint8_t> bytes)>& take,
                        const std::function<void(int64_t done, int64_t total)>& progress) {
    if (pieces.empty()) return;
    size_t from = 0, to = firstPlace_;
    if (!run_->StartsWithAhead(pieces, inOrderFrom)) {
        // What was fetched ahead is not what is asked: let go, and every place starts anew.
        run_->Stop();
        run_ = std::make_unique<Run>(places_, check_);
        to = places_.Count();
    }
    if (places_.InUse() == 0) throw EEveryPlaceFailed("every mirror failed, so no piece can be fetched");
    Run& run = *run_;
    try {
        run.Seal(pieces, inOrderFrom);
        run.Start(from, to);
        run.Deliver(take, progress);
    } catch (...) {
        run.Stop();
        throw;
    }
    run.Stop();
    if (run.FatalFailure()) std::rethrow_exception(run.FatalFailure());
    if (run.Left() > 0)
        throw EEveryPlaceFailed(
            std::string(places_.Count() > 1 ? "every mirror failed" : "the server failed") + ", so " +
            IntToStr(static_cast<int64_t>(run.Left())) + " of " +
            IntToStr(static_cast<int64_t>(pieces.size())) + " pieces could not be fetched");
}

void FetchFromPlaces(MirrorPlaces& places, const std::vector<ByteRange>& pieces, size_t inOrderFrom,
                     const PieceCheck& check,
                     const std::function<void(size_t piece, std::span<const uint8_t> bytes)>& take,
                     const std::function<void(int64_t done, int64_t total)>& progress) {
    if (pieces.empty()) return;
    if (places.InUse() == 0) throw EEveryPlaceFailed("every mirror failed, so no piece can be fetched");
    PlacesFetch fetch(places, check);
    fetch.Fetch(pieces, inOrderFrom, take, progress);
}

}  // namespace engine
