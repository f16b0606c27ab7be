// The local file over the operating system's file calls.
#include "engine/local/local_file.h"

#include "rtl/error_words.h"
#include "rtl/io_error.h"
#include "rtl/os_folder.h"
#include "rtl/sysutils.h"
#include "rtl/text_encoding.h"

namespace engine {
namespace {

// The runtime's code for an operating system's code, as the byte file raises it.
int IoCodeOf(int error) { return error == os::kErrorDiskFull ? kIoDiskFull : error; }

}  // namespace

// kIoDiskFull is the runtime's own code, so it is turned back into the system's code before its
// words are asked for. IoCodeOf leaves the other system codes as they are, so the default can pass
// them straight on.
std::string LocalErrorWords(int ioCode) {
    switch (ioCode) {
        case kIoReadBeyondEnd: return "unexpected end of file";
        case kIoDiskFull: return os::ErrorWords(os::kErrorDiskFull);
        case os::kErrorSharingViolation: return "it is in use by another program";
        default: return os::ErrorWords(ioCode);
    }
}

// Adds the cause to the sentence, so callers give only what could not be done.
ELocalFileError::ELocalFileError(const std::string& what, int ioCode, size_t done)
    : Exception(what + ": " + LocalErrorWords(ioCode)), IoCode(ioCode), Done(done) {}

// For messages that already name the cause: nothing is added to them. The tag argument selects
// this constructor.
ELocalFileError::ELocalFileError(const std::string& message, int ioCode, size_t done, WholeMessage)
    : Exception(message), IoCode(ioCode), Done(done) {}

// For messages only; the system calls get path_ itself.
std::string LocalFile::ShownPath() const { return text_encoding::EscapeControls(path_, false); }

LocalFile::LocalFile(std::string path, Access access, Sharing sharing) : path_(std::move(path)) {
    // The sharing argument has no effect on a new file.
    if (access == Access::CreateNew) {
        if (const int error = os::OpenNewFile(path_, handle_))
            throw ELocalFileError("cannot create the file " + ShownPath(), IoCodeOf(error), 0);
        return;
    }
    const os::FileAccess mode = access == Access::Read ? os::FileAccess::Read : os::FileAccess::ReadWrite;
    const os::FileShare share =
        sharing == Sharing::Exclusive ? os::FileShare::Exclusive : os::FileShare::ReadWrite;
    if (const int error = os::OpenFile(path_, mode, share, handle_)) {
        // This case has a sentence of its own that already names the cause, so the worded
        // constructor is used.
        if (error == os::kErrorSharingViolation)
            throw ELocalFileError("the local file " + ShownPath() + " is in use by another program", error, 0,
                                  ELocalFileError::Worded);
        throw ELocalFileError("cannot open the local file " + ShownPath(), IoCodeOf(error), 0);
    }
}

LocalFile::~LocalFile() {
    // A failure to close is dropped here, because a destructor must not throw. Call Close first to
    // learn of it.
    if (handle_ != os::kNoFile) os::CloseFile(handle_);
}

int64_t LocalFile::Size() const {
    int64_t size = 0;
    if (const int error = os::FileSize(handle_, size))
        throw ELocalFileError("cannot learn the size of the local file " + ShownPath(), IoCodeOf(error), 0);
    return size;
}

// Fewer bytes than asked for may come back without an error: LocalCompare takes that as the file's
// end, HashLocalFile only when none came. On a failure, done tells how far the read got. With
// offset 1000 and 24 bytes read, the message names byte 1024 and the error carries 24.
size_t LocalFile::ReadAt(int64_t offset, void* data, size_t count) const {
    size_t done = 0;
    if (const int error = os::ReadAt(handle_, offset, data, count, done))
        throw ELocalFileError(
            "cannot read the local file " + ShownPath() + " at byte " + IntToStr(offset + done),
            IoCodeOf(error), done);
    return done;
}

// Done in the error counts the bytes written before the failure, from which DiffCollector::Apply
// works out FailedAt().
void LocalFile::WriteAt(int64_t offset, const void* data, size_t count) {
    size_t done = 0;
    if (const int error = os::WriteAt(handle_, offset, data, count, done))
        throw ELocalFileError(
            "cannot write the local file " + ShownPath() + " at byte " + IntToStr(offset + done),
            IoCodeOf(error), done);
}

void LocalFile::SetSize(int64_t size) {
    if (const int error = os::SetFileSize(handle_, size))
        throw ELocalFileError(
            "cannot make the local file " + ShownPath() + " " + IntToStr(size) + " bytes long",
            IoCodeOf(error), 0);
}

void LocalFile::Flush() {
    if (const int error = os::FlushFile(handle_))
        throw ELocalFileError("cannot flush the local file " + ShownPath() + " to the disk", IoCodeOf(error),
                              0);
}

void LocalFile::Close() {
    if (handle_ == os::kNoFile) return;
    const int error = os::CloseFile(handle_);
    // Cleared before the throw, so neither a second Close nor the destructor closes the same
    // handle again.
    handle_ = os::kNoFile;
    if (error != 0) throw ELocalFileError("cannot close the local file " + ShownPath(), IoCodeOf(error), 0);
}

// Compares the identities the system reports, not the text of the paths. If either cannot be
// learned the answer is false, so false does not prove that another file is there.
bool LocalFile::IsAt(const std::string& path) const {
    os::FileIdentity mine, named;
    return os::IdentityOf(handle_, mine) == 0 && os::IdentityAt(path, named) == 0 && mine == named;
}

// The open handle keeps to the file it was opened on, while the name may since have gone or come
// to mean another file. So the identity behind the handle is compared with the one now found at
// path_.
void LocalFile::RequireStillAtPath() const {
    os::FileIdentity opened, named;
    if (const int error = os::IdentityOf(handle_, opened))
        throw ELocalFileError("cannot tell which file the local file " + ShownPath() + " is", IoCodeOf(error),
                              0);
    const int error = os::IdentityAt(path_, named);
    // Either the file itself or a folder on the way to it may be gone; both mean that the name no
    // longer leads to it.
    if (error == os::kErrorFileNotFound || error == os::kErrorPathNotFound)
        throw ELocalFileError(
            "the local file " + ShownPath() +
                " was removed during the job: what was done went into a file that no longer "
                "has that name",
            error, 0, ELocalFileError::Worded);
    if (error != 0) throw ELocalFileError("cannot look at the local file " + ShownPath(), IoCodeOf(error), 0);
    // No system call failed here, so there is no code to pass on and one is chosen for the error.
    if (!(named == opened))
        throw ELocalFileError("another file was put at the local file's name " + ShownPath() +
                                  " during the job: what was done went into the file that was there before, "
                                  "not into this one",
                              os::kErrorAccessDenied, 0, ELocalFileError::Worded);
}

// Works on names alone, with no open file. Control characters are escaped in the message, while
// the call gets the paths as they are.
void RenameLocalFile(const std::string& from, const std::string& to) {
    if (const int error = os::RenameFile(from, to))
        throw ELocalFileError("cannot rename " + text_encoding::EscapeControls(from, false) + " to " +
                                  text_encoding::EscapeControls(to, false),
                              IoCodeOf(error), 0);
}

void RemoveLocalFile(const std::string& path) {
    if (const int error = os::RemoveFile(path))
        throw ELocalFileError("cannot remove " + text_encoding::EscapeControls(path, false), IoCodeOf(error),
                              0);
}

}  // namespace engine
