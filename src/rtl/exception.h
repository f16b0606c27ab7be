// Failures of the system: every failure is an exception that carries the message a user sees.
#pragma once

#include <exception>
#include <new>
#include <string>

class Exception : public std::exception {
public:
    explicit Exception(std::string message) : message_(std::move(message)) {}
    const std::string& Message() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// The words a user is told for a failure caught: its message whole (a byte 0 from a server's text
// too), and for an allocation that failed that there is not enough memory (where the library's
// own words name a type).
inline std::string FailureWords(const std::exception& failure) {
    if (const auto* exception = dynamic_cast<const Exception*>(&failure)) return exception->Message();
    if (dynamic_cast<const std::bad_alloc*>(&failure)) return "there is not enough memory";
    return failure.what();
}

// A text that is not a valid integer.
class EConvertError : public Exception {
    using Exception::Exception;
};

// A file stream that could not be opened ("Cannot open file %s").
class EFOpenError : public Exception {
    using Exception::Exception;
};
