// The typed file of bytes over the operating system's file services.
#include "rtl/byte_file.h"

#include "rtl/io_error.h"

// Gives positioned block reads and writes on one open file, turning error codes into EInOutError.
// Assign and then Reset come before any transfer, which starts at the stored position and moves it
// by the bytes done. The destructor drops a close error, while Close raises it.
TByteFile::~TByteFile() {
    if (handle_ != os::kNoFile) os::CloseFile(handle_);
}

void TByteFile::Reset() {
    if (handle_ != os::kNoFile) Close();
    position_ = 0;
    if (const int error =
            os::OpenFile(fileName_, os::FileAccess::ReadWrite, os::FileShare::ReadWrite, handle_))
        throw EInOutError(error);
}

int64_t TByteFile::ReadBlock(uint8_t* data, int64_t count) {
    if (handle_ == os::kNoFile) throw EInOutError(os::kErrorInvalidHandle);
    lastRead_ = 0;
    if (count <= 0) return 0;
    size_t done = 0;
    const int error = os::ReadAt(handle_, position_, data, static_cast<size_t>(count), done);
    // Recorded before the throw below, so the count and position also cover a partly failed read.
    lastRead_ = static_cast<int64_t>(done);
    position_ += lastRead_;
    if (error != 0) throw EInOutError(error);
    return lastRead_;
}

void TByteFile::WriteBlock(const uint8_t* data, int64_t count) {
    if (handle_ == os::kNoFile) throw EInOutError(os::kErrorInvalidHandle);
    lastWritten_ = 0;
    if (count <= 0) return;
    size_t done = 0;
    const int error = os::WriteAt(handle_, position_, data, static_cast<size_t>(count), done);
    lastWritten_ = static_cast<int64_t>(done);
    position_ += lastWritten_;
    if (error != 0) throw EInOutError(error == os::kErrorDiskFull ? kIoDiskFull : error);
}

void TByteFile::Close() {
    if (handle_ == os::kNoFile) return;
    const int error = os::CloseFile(handle_);
    // Cleared before the throw, so the destructor does not close the same handle again.
    handle_ = os::kNoFile;
    if (error != 0) throw EInOutError(error);
}
