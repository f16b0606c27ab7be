// POSIX errors in the Windows numbering the file calls report.
#include "rtl/posix/error_code.h"

#include <cerrno>

#include "rtl/os_file.h"
#include "rtl/os_folder.h"

namespace os {

int ErrorFromErrno(int error) {
    switch (error) {
        case ENOENT: return kErrorFileNotFound;
        case ENOTDIR: return kErrorPathNotFound;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
        case ETXTBSY: return kErrorAccessDenied;
        case EMFILE:
        case ENFILE: return kErrorTooManyOpenFiles;
        case EWOULDBLOCK: return kErrorSharingViolation;
        case ENOSPC:
        case EDQUOT: return kErrorDiskFull;
        case EFBIG: return kErrorFileTooLarge;
        case EBADF: return kErrorInvalidHandle;
        case ENAMETOOLONG: return kErrorInvalidName;
        case EEXIST: return kErrorFileExists;
        default: return 1000 + error;  // no Windows counterpart: a number of its own, kept apart
    }
}

}  // namespace os
