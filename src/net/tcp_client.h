// The blocking TCP client: connect, write a line, read a line, read a counted number of bytes
// into a stream, disconnect, and progress reports while a counted read runs. Waits on the network
// have limits of their own and let the caller paint while they last.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "net/byte_stream.h"
#include "net/input_buffer.h"
#include "net/socket_error.h"
#include "net/tls.h"
#include "rtl/streams.h"

class TObject;

enum class TWorkMode { wmRead, wmWrite };
enum class TMaxLineAction { maException, maSplit };

// "Already connected."
class EAlreadyConnected : public Exception {
public:
    EAlreadyConnected() : Exception("Already connected.") {}
};

class TIdTCPClient {
public:
    using TWorkEvent = std::function<void(TObject* sender, TWorkMode mode, int64_t count)>;

    TIdTCPClient();
    ~TIdTCPClient();
    TIdTCPClient(const TIdTCPClient&) = delete;
    TIdTCPClient& operator=(const TIdTCPClient&) = delete;

    std::string Host;
    int Port = 0;
    // With Tls, the connection speaks TLS: TlsServerName is sent, and the server's certificate must
    // hold it and be trusted by the system's store. The handshake is part of Connect, and each of
    // its waits for the server is bounded by ReadTimeout, as every wait of a read is.
    bool Tls = false;
    std::string TlsServerName;
    TMaxLineAction MaxLineAction = TMaxLineAction::maException;
    // The longest a connect may wait for the server, over every address the host name gave, in
    // milliseconds (the name's lookup is not counted); 0: as long as the system lets it.
    int ConnectTimeout = 0;
    // The longest a read may wait for its next byte (a send for room to go on), in milliseconds;
    // 0: without limit. It bounds silence, not a transfer: a slow but steady peer is never cut off.
    // A limit that is reached fails the call with the Windows Sockets time-out, 10060.
    int ReadTimeout = 0;
    size_t MaxLineLength = InputBuffer::kDefaultMaxLineLength;
    TWorkEvent OnWork;  // reported during ReadStream and ReadBytes only
    // Called again and again while a connect, send or receive waits on the network (at least every
    // few milliseconds), so the window can be painted during a long wait. It must not handle input.
    std::function<void()> OnWait;
    TObject* Owner = nullptr;  // the sender of OnWork

    // Opens a connection to Host and Port, with an empty input buffer. Fails with
    // "Already connected." while a connection is held.
    void Connect();
    bool Connected() const { return stream_.IsOpen(); }
    // Hands text and CR LF to the system in one write of their own. The lines written before the
    // next read are held back until that read (or Disconnect) and then leave together, so a
    // request goes out in one segment rather than one per line; the bytes are the same.
    void WriteLn(const std::string& text);
    // The next line up to its line feed, without it and without one carriage return before it.
    std::string ReadLn();
    // Appends exactly count bytes to dest; with readUntilClose false (the only mode there is).
    void ReadStream(TMemoryStream& dest, int64_t count, bool readUntilClose = false);
    // Hands exactly count bytes to take as they arrive, buffered bytes first, without holding
    // them, and reports OnWork as ReadStream does. If the peer closes first, take has had every
    // byte that arrived and the read fails as ReadStream's does.
    void ReadBytes(int64_t count, const std::function<void(const uint8_t* data, size_t count)>& take);
    void Disconnect();

private:
    // The stream's waits as the fields stand now.
    net::StreamWaits Waits() const;
    size_t Receive(void* data, size_t count);

    net::ByteStream stream_;
    InputBuffer input_;
};
