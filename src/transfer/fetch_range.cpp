// The range request: one TCP connection (with TLS over it for an https:// Connect text), six
// hand-written request lines, the response head skipped, exactly Len raw body bytes taken: held in
// a stream, or handed on as they arrive.
#include "Unit1.h"
#include "rtl/scope_exit.h"
#include "rtl/sysutils.h"
#include "transfer/connect_text.h"
#include "verify/field_checks.h"

namespace {

// The port is converted like every number the user types; the socket layer then needs a real
// TCP port, so anything outside 1 to 65535 is refused before a connection is tried.
int PortFromText(const std::string& text) {
    const int32_t port = StrToInt(text);
    if (port < 1 || port > 65535)
        throw Exception("The port must be between 1 and 65535, not " + IntToStr(port));
    return port;
}

}  // namespace

void TForm1::FetchRange(TMemoryStream& Dest, int32_t Start, int32_t Len, TResponseHead* Head) {
    FetchRangeWith(Start, Len, Head, [&] { cl.ReadStream(Dest, Len, false); });
}

void TForm1::FetchRange(const TBytesEvent& Take, int32_t Start, int32_t Len, TResponseHead* Head) {
    FetchRangeWith(Start, Len, Head, [&] { cl.ReadBytes(Len, Take); });
}

void TForm1::FetchRangeWith(int32_t Start, int32_t Len, TResponseHead* Head,
                            const std::function<void()>& readBody) {
    // The four connection fields are read at every call, so a change typed during a running
    // check takes effect at the next probe.
    const ConnectText connect = ParseConnectText(edConnect->Text());
    cl.Host = connect.Host;
    cl.Port = PortFromText(edPort->Text());
    const std::string path = edFile->Text();
    const std::string host = edHost->Text();
    // What the user typed is sent as typed, and nothing more: no text may add a line of its own.
    RequireRequestText("Filename on server", path);
    RequireRequestText("Host", host);
    // TLS is for the name the Host line carries, whatever address is connected to (a Host field
    // with no name leaves the connect address's).
    cl.Tls = connect.Tls;
    cl.TlsServerName = HostNameOf(host).empty() ? connect.Host : HostNameOf(host);
    cl.Connect();
    // A fetch never leaves the client holding a connection, whether it ends well or fails.
    const ScopeExit disconnect([this] { cl.Disconnect(); });
    const int32_t last = static_cast<int32_t>(static_cast<uint32_t>(Start) + static_cast<uint32_t>(Len) - 1u);
    cl.WriteLn("GET " + path + " HTTP/1.1");
    cl.WriteLn("Host: " + host);
    cl.WriteLn("Accept: */*");
    cl.WriteLn("Connection: close");
    cl.WriteLn("Range: bytes=" + IntToStr(Start) + "-" + IntToStr(last));
    cl.WriteLn("");
    // The head is skipped up to its blank line; the body is taken as raw bytes.
    bool statusLine = true;
    for (std::string line = cl.ReadLn(); !line.empty(); line = cl.ReadLn()) {
        if (Head != nullptr) {
            // A head without end must not make the program hold it all.
            if (statusLine)
                Head->StatusLine = line;
            else if (Head->Headers.size() < TResponseHead::MaxHeaders)
                Head->Headers.push_back(line);
        }
        statusLine = false;
    }
    readBody();
}
