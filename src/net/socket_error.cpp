// Words for the Windows Sockets error numbers.
#include "net/socket_error.h"

#include "rtl/sysutils.h"

// Maps a socket error number to a fixed English sentence through one switch, and builds the
// exception that carries both number and sentence. The cases are the kWsa values, so a raw errno
// such as Linux's 111 must be translated first or it gets the default words.
std::string SocketErrorWords(int code) {
    switch (code) {
        case kWsaInterrupted: return "Interrupted system call.";
        case kWsaAccessDenied: return "Permission denied.";
        case kWsaInvalidArgument: return "Invalid argument.";
        case kWsaTooManySockets: return "Too many open files.";
        case kWsaWouldBlock: return "Resource temporarily unavailable.";
        case kWsaAddressInUse: return "Address already in use.";
        case kWsaAddressNotAvailable: return "Cannot assign requested address.";
        case kWsaNetworkDown: return "Network is down.";
        case kWsaNetworkUnreachable: return "Network is unreachable.";
        case kWsaConnectionAborted: return "Software caused connection abort.";
        case kWsaConnectionReset: return "Connection reset by peer.";
        case kWsaNoBufferSpace: return "No buffer space available.";
        case kWsaNotConnected: return "Socket is not connected.";
        case kWsaTimedOut: return "Connection timed out.";
        case kWsaConnectionRefused: return "Connection refused.";
        case kWsaHostDown: return "Host is down.";
        case kWsaHostUnreachable: return "No route to host.";
        case kWsaHostNotFound: return "Host not found.";
        case kWsaTryAgain: return "Non-authoritative response: host not found.";
        case kWsaNoRecovery: return "Non-recoverable error.";
        case kWsaNoData: return "Valid name, no data record of requested type.";
        // Taken by every number without a case, 0 included; the number that ESocketError puts
        // before these words is what still tells such failures apart.
        default: return "Unknown error.";
    }
}

// ErrorCode keeps the bare number, so a handler can compare it without parsing the text: 10060
// gives "Socket Error # 10060", a new line, then "Connection timed out."
ESocketError::ESocketError(int code)
    : Exception("Socket Error # " + IntToStr(code) + "\n" + SocketErrorWords(code)), ErrorCode(code) {}
