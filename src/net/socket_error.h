// Socket failures: "Socket Error # %d", a new line, and the words for the number. Numbers are
// those of Windows Sockets on every platform, so a user sees one message for one fault.
#pragma once

#include <string>

#include "rtl/exception.h"

enum : int {
    kWsaInterrupted = 10004,
    kWsaAccessDenied = 10013,
    kWsaInvalidArgument = 10022,
    kWsaTooManySockets = 10024,
    kWsaWouldBlock = 10035,  // the call cannot go on without waiting
    kWsaAddressInUse = 10048,
    kWsaAddressNotAvailable = 10049,
    kWsaNetworkDown = 10050,
    kWsaNetworkUnreachable = 10051,
    kWsaConnectionAborted = 10053,
    kWsaConnectionReset = 10054,
    kWsaNoBufferSpace = 10055,
    kWsaNotConnected = 10057,
    kWsaTimedOut = 10060,
    kWsaConnectionRefused = 10061,
    kWsaHostDown = 10064,
    kWsaHostUnreachable = 10065,
    kWsaHostNotFound = 11001,
    kWsaTryAgain = 11002,
    kWsaNoRecovery = 11003,
    kWsaNoData = 11004,
};

std::string SocketErrorWords(int code);

class ESocketError : public Exception {
public:
    explicit ESocketError(int code);
    int ErrorCode;
};
