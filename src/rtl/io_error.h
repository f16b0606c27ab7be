// The runtime's input/output errors: a Windows-numbered code and the runtime's text for it.
#pragma once

#include <string>

#include "rtl/exception.h"

enum : int {
    kIoReadBeyondEnd = 100,
    kIoDiskFull = 101,
};

// "File not found", "Invalid filename", "File access denied", "Read beyond end of file",
// "Disk full" and a few more; "I/O error %d" for codes without a text of their own.
std::string InOutErrorText(int code);

class EInOutError : public Exception {
public:
    explicit EInOutError(int code) : Exception(InOutErrorText(code)), ErrorCode(code) {}
    int ErrorCode;
};
