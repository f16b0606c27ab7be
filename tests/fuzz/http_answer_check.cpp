// The connection against a model of the wire: any answer fails with an Exception or gives a body
// no longer than the wire, and a body framed by Content-Length after the first head is exactly the
// bytes the wire holds after that head.
//
// The script: a flags byte (bit 0: the wire ends in a reset instead of a close; bit 1: keep-alive
// off), the wire's length in 2 bytes and its bytes, then one byte per receive for its segment size
// until the input ends. The wire serves one connection; another is refused.
#include "http_answer_check.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>

#include "engine/http/http_connection.h"
#include "net/socket_error.h"
#include "script_reader.h"

using namespace engine;

namespace {

class Wire : public Transport {
public:
    Wire(const std::string& bytes, bool endsInReset, ScriptReader& script)
        : bytes_(bytes), endsInReset_(endsInReset), script_(script) {}
    void Send(const void*, size_t) override {}
    size_t Receive(void* data, size_t count, WaitBudget*) override {
        if (sent_ == bytes_.size()) {
            if (endsInReset_) throw ESocketError(kWsaConnectionReset);
            return 0;
        }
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

private:
    const std::string& bytes_;
    bool endsInReset_;
    ScriptReader& script_;
    size_t sent_ = 0;
};

// The first head of the wire as lines split at line feeds: its status line and where its body
// starts, or nothing when the wire ends inside it.
struct FirstHead {
    std::string StatusLine;
    size_t BodyStart = 0;
};
std::optional<FirstHead> FirstHeadOf(const std::string& wire) {
    FirstHead head;
    size_t pos = 0;
    for (bool first = true;; first = false) {
        const size_t feed = wire.find('\n', pos);
        if (feed == std::string::npos) return std::nullopt;
        std::string line = wire.substr(pos, feed - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        pos = feed + 1;
        if (first) {
            head.StatusLine = line;
        } else if (line.empty()) {
            head.BodyStart = pos;
            return head;
        }
    }
}

}  // namespace

std::string CheckHttpAnswers(const uint8_t* data, size_t size) {
    ScriptReader script(data, size);
    const uint8_t flags = script.Byte();
    const std::string wire = script.Bytes(script.Number(2));
    ClientSettings settings;
    settings.KeepAlive = (flags & 2) == 0;
    bool opened = false;
    HttpConnection connection(Endpoint{.ConnectHost = "127.0.0.1",
                                       .ConnectPort = 80,
                                       .HostHeader = "localhost",
                                       .ServerName = "localhost"},
                              settings,
                              [&](const Endpoint&, const ClientSettings&) -> std::unique_ptr<Transport> {
                                  if (opened) throw ESocketError(kWsaConnectionRefused);
                                  opened = true;
                                  return std::make_unique<Wire>(wire, (flags & 1) != 0, script);
                              });
    const std::optional<FirstHead> head = FirstHeadOf(wire);
    size_t delivered = 0;
    for (int request = 0; request < 3; ++request) {
        try {
            const HttpResponse response = connection.Send("/f", 0, 99);
            size_t body = 0;
            std::string bytes;
            connection.ReadBody([&](const uint8_t* piece, size_t count) {
                body += count;
                if (request == 0) bytes.append(reinterpret_cast<const char*>(piece), count);
            });
            delivered += body;
            if (delivered > wire.size()) return "more body bytes came than the wire holds";
            const bool counted = response.ContentLength >= 0 && response.TransferEncoding.empty() &&
                                 !response.HasNoBody() && !response.ContentLengthInvalid;
            if (counted && static_cast<int64_t>(body) != response.ContentLength)
                return "a counted body of " + std::to_string(body) + " bytes, not " +
                       std::to_string(response.ContentLength);
            if (request == 0 && counted && head && head->StatusLine == response.StatusLine &&
                bytes != wire.substr(head->BodyStart, bytes.size()))
                return "the first body is not the bytes after the first head";
        } catch (const Exception& failure) {
            if (failure.Message().empty()) return "a failure without words";
            return "";  // the connection is closed and the only wire used up
        } catch (const std::exception& failure) {
            return std::string("a failure a user cannot read: ") + failure.what();
        }
    }
    return "";
}
