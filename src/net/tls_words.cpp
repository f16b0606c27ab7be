// The TLS layer's messages and the small judgements both implementations share.
#include "net/tls_words.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace tls_words {

std::string Untrusted(const std::string& name, const std::string& issuer) {
    return "the certificate of " + name + " is not trusted: it was issued by \"" + issuer +
           "\", which is not a trusted authority";
}

std::string Expired(const std::string& name, const std::string& until) {
    return "the certificate of " + name + " has expired: it was valid until " + until;
}

std::string NotYetValid(const std::string& name, const std::string& from) {
    return "the certificate of " + name + " is not valid yet: it is valid from " + from;
}

// Joins the held names with a comma and a space: "a.example" and "b.example" give "a.example,
// b.example". An empty list becomes "no name", so the message still ends in words.
std::string OtherName(const std::string& name, const std::vector<std::string>& held) {
    std::string names;
    for (const std::string& one : held) names += (names.empty() ? "" : ", ") + one;
    if (names.empty()) names = "no name";
    return "the certificate the server sent is for another name than " + name + ": it holds " + names;
}

std::string Refused(const std::string& name) { return "the certificate of " + name + " is not taken"; }

std::string PlainHttp(const std::string& name) {
    return name + " answered in plain HTTP, not TLS (is its address http:// rather than https://?)";
}

std::string ClosedInHandshake(const std::string& name) {
    return name + " closed the connection during the TLS handshake";
}

std::string HandshakeFailed(const std::string& name) { return "the TLS handshake with " + name + " failed"; }

std::string SessionFailed(const std::string& name) { return "the TLS session with " + name + " failed"; }

// The source is worked into the sentence when there is one ("in roots.pem"); without one the
// sentence reads "the trusted certificates given cannot be used".
std::string BadTrust(const std::string& source) {
    return "the trusted certificates " + (source.empty() ? std::string("given") : "in " + source) +
           " cannot be used";
}

std::string EndedAfter(size_t received) {
    return "the connection ended after " + std::to_string(received) + " bytes from the server";
}

std::string WithDetail(const std::string& words, const std::string& library, const std::string& detail) {
    return words + "\n" + library + ": " + (detail.empty() ? "no further detail" : detail);
}

bool LooksLikePlainHttp(const unsigned char* data, size_t count) {
    // A TLS record starts with its type, a byte below 32; an HTTP answer with "HTTP/".
    static const char kStart[] = "HTTP/";
    // Compares only as many bytes as have arrived, at most five, so a server that closed after
    // sending "HT" still counts as plain HTTP. No bytes at all count as not HTTP.
    const size_t n = count < 5 ? count : 5;
    return n > 0 && std::memcmp(data, kStart, n) == 0;
}

// Judges by shape alone. A colon cannot stand in a host name, so one is enough for IPv6; otherwise
// the text must be four groups of one to three digits with dots between them.
bool IsIpAddress(const std::string& name) {
    if (name.find(':') != std::string::npos) return true;
    int parts = 1;
    size_t digits = 0;
    for (const char c : name) {
        if (c == '.') {
            if (digits == 0) return false;
            ++parts;
            digits = 0;
        } else if (c >= '0' && c <= '9') {
            if (++digits > 3) return false;
        } else {
            return false;
        }
    }
    // The last group has no dot after it to check it, so it is checked here: "1.2.3." reaches four
    // parts with digits at 0 and is refused.
    return parts == 4 && digits > 0;
}

std::string UtcText(int year, int month, int day, int hour, int minute) {
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d UTC", year, month, day, hour, minute);
    return text;
}

void ServerBytes::Saw(const void* data, size_t count) {
    received_ += count;
    // Takes only what still fits in first_, which holds 8 bytes: after a first call with 5 bytes,
    // a second with 10 adds 3. Once it is full, only received_ goes on growing.
    const size_t keep = std::min(count, sizeof first_ - firstCount_);
    if (keep > 0) std::memcpy(first_ + firstCount_, data, keep);
    firstCount_ += keep;
}

std::string ServerBytes::ClosedMessage(const std::string& name, const std::string& library) const {
    return WithDetail(LookLikePlainHttp() ? PlainHttp(name) : ClosedInHandshake(name), library,
                      EndedAfter(received_));
}

}  // namespace tls_words
