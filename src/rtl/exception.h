// Failures of the system: every failure is an exception that carries the message a user sees.
#pragma once

#include <exception>
#include <string>

class Exception : public std::exception {
public:
    explicit Exception(std::string message) : message_(std::move(message)) {}
    const std::string& Message() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// A text that is not a valid integer.
class EConvertError : public Exception {
    using Exception::Exception;
};

// A file stream that could not be opened ("Cannot open file %s").
class EFOpenError : public Exception {
    using Exception::Exception;
};
