// The system's words over POSIX: each Windows-numbered code taken back to the errno it stands for,
// then strerror's words for that.
#include "rtl/error_words.h"

#include <netdb.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "rtl/os_file.h"

namespace os {
namespace {

// The errno a code stands for; 0 when it stands for none.
int ErrnoOf(int code) {
    switch (code) {
        case kErrorFileNotFound:
        case kErrorPathNotFound: return ENOENT;
        case kErrorTooManyOpenFiles: return EMFILE;
        case kErrorAccessDenied: return EACCES;
        case kErrorInvalidHandle: return EBADF;
        case kErrorSharingViolation: return EWOULDBLOCK;
        case kErrorDiskFull: return ENOSPC;
        case kErrorFileTooLarge: return EFBIG;
        case kErrorInvalidName: return ENAMETOOLONG;
        // Windows Sockets' numbers, as the socket layer gives them.
        case 10004: return EINTR;
        case 10013: return EACCES;
        case 10022: return EINVAL;
        case 10024: return EMFILE;
        case 10035: return EWOULDBLOCK;
        case 10048: return EADDRINUSE;
        case 10049: return EADDRNOTAVAIL;
        case 10050: return ENETDOWN;
        case 10051: return ENETUNREACH;
        case 10053: return ECONNABORTED;
        case 10054: return ECONNRESET;
        case 10055: return ENOBUFS;
        case 10057: return ENOTCONN;
        case 10060: return ETIMEDOUT;
        case 10061: return ECONNREFUSED;
        case 10064: return EHOSTDOWN;
        case 10065: return EHOSTUNREACH;
        default: break;
    }
    // The file calls number an errno without a Windows counterpart 1000 past it.
    return code > 1000 && code < 10000 ? code - 1000 : 0;
}

std::string Lowered(std::string text) {
    if (text.size() > 1 && std::isupper(static_cast<unsigned char>(text[0])) &&
        !std::isupper(static_cast<unsigned char>(text[1])))
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

}  // namespace

std::string ErrorWords(int code) {
    // The resolver's own words for the names it cannot find.
    switch (code) {
        case 11001: return Lowered(gai_strerror(EAI_NONAME));
        case 11002: return Lowered(gai_strerror(EAI_AGAIN));
        case 11003: return Lowered(gai_strerror(EAI_FAIL));
#ifdef EAI_NODATA
        case 11004: return Lowered(gai_strerror(EAI_NODATA));
#endif
        default: break;
    }
    const int error = ErrnoOf(code);
    if (error == 0) return "error " + std::to_string(code);
    char buffer[256];
    // The GNU strerror_r, which may return a text of its own rather than fill the buffer.
    return Lowered(strerror_r(error, buffer, sizeof buffer));
}

}  // namespace os
