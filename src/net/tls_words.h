// What the TLS implementations tell a user, in the same words on every platform: the first line
// says what is wrong, the second gives the TLS library's own words.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tls_words {

// The certificate's chain ends at an authority the trust store does not hold.
std::string Untrusted(const std::string& name, const std::string& issuer);
// The certificate's time is over (until: "2021-03-04 05:06 UTC"), or not begun yet.
std::string Expired(const std::string& name, const std::string& until);
std::string NotYetValid(const std::string& name, const std::string& from);
// The certificate holds other names than the one asked for.
std::string OtherName(const std::string& name, const std::vector<std::string>& held);
// Any other reason the certificate was not taken.
std::string Refused(const std::string& name);
// The server's first bytes were those of a plain HTTP answer.
std::string PlainHttp(const std::string& name);
std::string ClosedInHandshake(const std::string& name);
std::string HandshakeFailed(const std::string& name);
// A record of an established session could not be read or made.
std::string SessionFailed(const std::string& name);
// The trusted certificates given could not be used.
std::string BadTrust(const std::string& source);

// The detail of a close in the handshake, which the library has no words for.
std::string EndedAfter(size_t received);

// words, then the library's words on a line of their own.
std::string WithDetail(const std::string& words, const std::string& library, const std::string& detail);

// Whether the first bytes a server sent read as the start of an HTTP answer rather than TLS.
bool LooksLikePlainHttp(const unsigned char* data, size_t count);

// What the server has sent during a handshake: how much, and its first bytes, which tell a plain
// HTTP server from a TLS one when the handshake fails.
class ServerBytes {
public:
    void Saw(const void* data, size_t count);
    bool LookLikePlainHttp() const { return LooksLikePlainHttp(first_, firstCount_); }
    // The failure, in both lines, of a handshake that the server ended by closing the connection.
    std::string ClosedMessage(const std::string& name, const std::string& library) const;

private:
    unsigned char first_[8] = {};
    size_t firstCount_ = 0;
    size_t received_ = 0;
};
// Whether name is an IP address (dotted IPv4, or IPv6) rather than a host name: no SNI is sent
// for it, and the certificate must hold it as an address.
bool IsIpAddress(const std::string& name);
// A moment as a user reads it: "2021-03-04 05:06 UTC".
std::string UtcText(int year, int month, int day, int hour, int minute);

}  // namespace tls_words
