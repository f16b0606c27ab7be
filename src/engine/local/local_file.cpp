// The local file over the operating system's file calls.
#include "engine/local/local_file.h"

#include "rtl/io_error.h"
#include "rtl/os_folder.h"
#include "rtl/sysutils.h"

namespace engine {
namespace {

// The runtime's code for an operating system's code, as the byte file raises it.
int IoCodeOf(int error) { return error == os::kErrorDiskFull ? kIoDiskFull : error; }

}  // namespace

ELocalFileError::ELocalFileError(const std::string& what, int ioCode, size_t done)
    : Exception(what + ": " + InOutErrorText(ioCode)), IoCode(ioCode), Done(done) {}

LocalFile::LocalFile(std::string path, Access access) : path_(std::move(path)) {
    if (access == Access::CreateNew) {
        if (const int error = os::OpenNewFile(path_, handle_))
            throw ELocalFileError("cannot create the file " + path_, IoCodeOf(error), 0);
        return;
    }
    const os::FileAccess mode = access == Access::Read ? os::FileAccess::Read : os::FileAccess::ReadWrite;
    if (const int error = os::OpenFile(path_, mode, os::FileShare::ReadWrite, handle_))
        throw ELocalFileError("cannot open the local file " + path_, IoCodeOf(error), 0);
}

LocalFile::~LocalFile() {
    if (handle_ != os::kNoFile) os::CloseFile(handle_);
}

int64_t LocalFile::Size() const {
    int64_t size = 0;
    if (const int error = os::FileSize(handle_, size))
        throw ELocalFileError("cannot learn the size of the local file " + path_, IoCodeOf(error), 0);
    return size;
}

size_t LocalFile::ReadAt(int64_t offset, void* data, size_t count) const {
    size_t done = 0;
    if (const int error = os::ReadAt(handle_, offset, data, count, done))
        throw ELocalFileError("cannot read the local file " + path_ + " at byte " + IntToStr(offset + done),
                              IoCodeOf(error), done);
    return done;
}

void LocalFile::WriteAt(int64_t offset, const void* data, size_t count) {
    size_t done = 0;
    if (const int error = os::WriteAt(handle_, offset, data, count, done))
        throw ELocalFileError("cannot write the local file " + path_ + " at byte " + IntToStr(offset + done),
                              IoCodeOf(error), done);
}

void LocalFile::SetSize(int64_t size) {
    if (const int error = os::SetFileSize(handle_, size))
        throw ELocalFileError("cannot make the local file " + path_ + " " + IntToStr(size) + " bytes long",
                              IoCodeOf(error), 0);
}

void LocalFile::Flush() {
    if (const int error = os::FlushFile(handle_))
        throw ELocalFileError("cannot flush the local file " + path_ + " to the disk", IoCodeOf(error), 0);
}

void LocalFile::Close() {
    if (handle_ == os::kNoFile) return;
    const int error = os::CloseFile(handle_);
    handle_ = os::kNoFile;
    if (error != 0) throw ELocalFileError("cannot close the local file " + path_, IoCodeOf(error), 0);
}

void RenameLocalFile(const std::string& from, const std::string& to) {
    if (const int error = os::RenameFile(from, to))
        throw ELocalFileError("cannot rename " + from + " to " + to, IoCodeOf(error), 0);
}

void RemoveLocalFile(const std::string& path) {
    if (const int error = os::RemoveFile(path))
        throw ELocalFileError("cannot remove " + path, IoCodeOf(error), 0);
}

}  // namespace engine
