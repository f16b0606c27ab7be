// Texts of the runtime's input/output errors.
#include "rtl/io_error.h"

#include "rtl/os_file.h"
#include "rtl/sysutils.h"

std::string InOutErrorText(int code) {
    switch (code) {
        case os::kErrorFileNotFound: return "File not found";
        case os::kErrorPathNotFound: return "Invalid filename";
        case os::kErrorTooManyOpenFiles: return "Too many open files";
        case os::kErrorAccessDenied: return "File access denied";
        case kIoReadBeyondEnd: return "Read beyond end of file";
        case kIoDiskFull:
        case os::kErrorFileTooLarge: return "Disk full";  // a file size limit leaves no room either
        default: return "I/O error " + IntToStr(code);
    }
}
