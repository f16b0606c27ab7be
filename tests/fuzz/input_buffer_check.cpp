// The input buffer against a model of the wire: a line is the bytes up to the next line feed
// (without it and one carriage return before it) and holds at most the line limit; a counted
// read appends exactly the next count bytes, or fails holding the bytes that were there, in order.
//
// The script: a flags byte (bit 0: the wire ends in a reset instead of a close), a filler run
// (length in 2 bytes, its byte, its place in 2 bytes) that lets short inputs reach the line limit,
// the wire's length in 2 bytes and its bytes, then operations until the input ends. Every
// receive takes its segment size from the script as well.
#include "input_buffer_check.h"

#include <algorithm>
#include <vector>

#include "net/input_buffer.h"
#include "net/socket_error.h"
#include "script_reader.h"

namespace {

constexpr size_t kLineLimit = InputBuffer::kDefaultMaxLineLength;
constexpr int kMaxOperations = 4096;

enum class Outcome { Done, Closed, MaxLine, Reset, Other };

const char* Name(Outcome outcome) {
    switch (outcome) {
        case Outcome::Done: return "no failure";
        case Outcome::Closed: return "Connection Closed Gracefully.";
        case Outcome::MaxLine: return "Max line length exceeded.";
        case Outcome::Reset: return "the reset";
        case Outcome::Other: return "another failure";
    }
    return "?";
}

class Wire {
public:
    Wire(std::string bytes, bool endsInReset, ScriptReader& script)
        : bytes_(std::move(bytes)), endsInReset_(endsInReset), script_(script) {}

    size_t Receive(void* data, size_t count) {
        if (count == 0) problem_ = "receive was asked for 0 bytes, which a socket reports as a close";
        if (sent_ == bytes_.size()) {
            if (endsInReset_) throw ESocketError(kWsaConnectionReset);
            return 0;
        }
        // Segments of 1 to 128 bytes, or of whole kibibytes; once the script has ended,
        // everything that is asked for.
        size_t segment = count;
        if (!script_.AtEnd()) {
            const uint8_t code = script_.Byte();
            segment = code < 128 ? code + 1u : (code - 127u) * 1024u;
        }
        const size_t n = std::min({count, segment, bytes_.size() - sent_});
        std::copy_n(bytes_.data() + sent_, n, static_cast<char*>(data));
        sent_ += n;
        return n;
    }

    const std::string& Bytes() const { return bytes_; }
    bool EndsInReset() const { return endsInReset_; }
    const std::string& Problem() const { return problem_; }

private:
    std::string bytes_;
    bool endsInReset_;
    ScriptReader& script_;
    size_t sent_ = 0;
    std::string problem_;
};

template <class Read>
Outcome Run(Read read) {
    try {
        read();
        return Outcome::Done;
    } catch (const EConnClosedGracefully& e) {
        return e.Message() == "Connection Closed Gracefully." ? Outcome::Closed : Outcome::Other;
    } catch (const EMaxLineLengthExceeded& e) {
        return e.Message() == "Max line length exceeded." ? Outcome::MaxLine : Outcome::Other;
    } catch (const ESocketError& e) {
        return e.ErrorCode == kWsaConnectionReset ? Outcome::Reset : Outcome::Other;
    } catch (...) {
        return Outcome::Other;
    }
}

std::string Shown(const std::string& bytes) { return std::to_string(bytes.size()) + " bytes"; }

class Checker {
public:
    explicit Checker(Wire& wire)
        : wire_(wire), buffer_([&wire](void* data, size_t count) { return wire.Receive(data, count); }) {}

    // Each returns false once the buffer has failed, as the client gives up the connection then.
    bool ReadLn() {
        const std::string& w = wire_.Bytes();
        const size_t feed = w.find('\n', pos_);
        Outcome expected = Outcome::Done;
        std::string expectedLine;
        size_t next = pos_;
        if (feed != std::string::npos && feed - pos_ <= kLineLimit) {
            expectedLine = w.substr(pos_, feed - pos_);
            if (!expectedLine.empty() && expectedLine.back() == '\r') expectedLine.pop_back();
            next = feed + 1;
        } else if (feed != std::string::npos || w.size() - pos_ > kLineLimit) {
            expected = Outcome::MaxLine;
        } else {
            expected = wire_.EndsInReset() ? Outcome::Reset : Outcome::Closed;
        }
        std::string line;
        const Outcome got = Run([&] { line = buffer_.ReadLn(); });
        if (got != expected)
            return Fail(std::string("ReadLn at ") + std::to_string(pos_) + ": " + Name(got) + " instead of " +
                        Name(expected));
        if (got != Outcome::Done) return false;
        if (line.find('\n') != std::string::npos) return Fail("a line holds a line feed");
        if (line.size() > kLineLimit) return Fail("a line holds " + Shown(line));
        if (line != expectedLine)
            return Fail("ReadLn at " + std::to_string(pos_) + " gave " + Shown(line) + " instead of " +
                        Shown(expectedLine));
        pos_ = next;
        return true;
    }

    bool ReadStream(int64_t count) {
        const std::string& w = wire_.Bytes();
        const std::string before = Content();
        const size_t rest = w.size() - pos_;
        Outcome expected = Outcome::Done;
        size_t taken = count > 0 ? static_cast<size_t>(count) : 0;
        if (taken > rest) {
            expected = wire_.EndsInReset() ? Outcome::Reset : Outcome::Closed;
            taken = rest;
        }
        std::vector<int64_t> totals;
        const Outcome got =
            Run([&] { buffer_.ReadStream(dest_, count, [&](int64_t total) { totals.push_back(total); }); });
        if (got != expected)
            return Fail("ReadStream of " + std::to_string(count) + " at " + std::to_string(pos_) + ": " +
                        Name(got) + " instead of " + Name(expected));
        const std::string after = Content();
        if (after.compare(0, before.size(), before) != 0)
            return Fail("ReadStream changed bytes it had before");
        if (after.substr(before.size()) != w.substr(pos_, taken))
            return Fail("ReadStream of " + std::to_string(count) + " appended " +
                        Shown(after.substr(before.size())) + " instead of the wire's next " +
                        std::to_string(taken));
        if (dest_.Position() != dest_.Size()) return Fail("ReadStream left the position inside the stream");
        for (size_t i = 0; i < totals.size(); ++i)
            if (totals[i] <= (i == 0 ? 0 : totals[i - 1]) || totals[i] > count)
                return Fail("progress totals do not rise within the count");
        if (taken > 0 && (totals.empty() || totals.back() != static_cast<int64_t>(taken)))
            return Fail("the last progress total is not the count of bytes taken");
        if (taken == 0 && !totals.empty()) return Fail("progress was reported for no bytes");
        pos_ += taken;
        return got == Outcome::Done;
    }

    size_t Position() const { return pos_; }
    const std::string& Problem() const { return problem_; }

private:
    bool Fail(std::string problem) {
        if (problem_.empty()) problem_ = std::move(problem);
        return false;
    }
    std::string Content() {
        return std::string(reinterpret_cast<const char*>(dest_.Memory()), static_cast<size_t>(dest_.Size()));
    }

    Wire& wire_;
    InputBuffer buffer_;
    TMemoryStream dest_;
    size_t pos_ = 0;
    std::string problem_;
};

}  // namespace

std::string CheckInputBufferScript(const uint8_t* data, size_t size) {
    ScriptReader script(data, size);
    const bool endsInReset = (script.Byte() & 1) != 0;
    const size_t fillerLength = script.Number(2);
    const char fillerByte = static_cast<char>(script.Byte());
    const size_t fillerPlace = script.Number(2);
    std::string bytes = script.Bytes(script.Number(2));
    bytes.insert(fillerPlace % (bytes.size() + 1), fillerLength, fillerByte);

    Wire wire(std::move(bytes), endsInReset, script);
    Checker checker(wire);
    bool going = true;
    for (int i = 0; going && i < kMaxOperations && !script.AtEnd(); ++i) {
        const uint8_t op = script.Byte();
        if ((op & 1) == 0) {
            going = checker.ReadLn();
        } else {
            // Counts around what is left on the wire, so that reads end exactly at its end, just
            // short of it and beyond it; a few are zero.
            const size_t rest = wire.Bytes().size() - checker.Position();
            going = checker.ReadStream(static_cast<int64_t>(script.Number(3) % (rest + 33)));
        }
    }
    // Whatever the script did, the wire's end is reached at last.
    while (going) going = checker.ReadLn();
    if (!wire.Problem().empty()) return wire.Problem();
    return checker.Problem();
}
