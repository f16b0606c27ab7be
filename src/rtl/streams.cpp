// The memory stream and the read-only file stream.
#include "rtl/streams.h"

#include <algorithm>
#include <cstring>

#include "rtl/exception.h"
#include "rtl/io_error.h"

// Serves reads and seeks over a byte vector or an open file, each stream keeping its own position.
// Writes to memory go through BeginWrite, which makes room, and then CommitWrite, which drops
// unused room and moves the position. The file stream passes its position as the offset of each
// read, and errors from the file services come out as exceptions.
int64_t TMemoryStream::Read(void* buffer, int64_t count) {
    const int64_t available = std::max<int64_t>(0, Size() - position_);
    const int64_t n = std::clamp<int64_t>(count, 0, available);
    if (n > 0) std::memcpy(buffer, data_.data() + position_, static_cast<size_t>(n));
    position_ += n;
    return n;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
    switch (origin) {
        case TSeekOrigin::soBeginning: position_ = offset; break;
        case TSeekOrigin::soCurrent: position_ += offset; break;
        case TSeekOrigin::soEnd: position_ = Size() + offset; break;
    }
    // A position past the end is kept: Read then finds nothing available, and a write fills the
    // gap with zero bytes.
    position_ = std::max<int64_t>(0, position_);
    return position_;
}

void TMemoryStream::Write(const void* buffer, int64_t count) {
    if (count <= 0) return;
    std::memcpy(BeginWrite(count), buffer, static_cast<size_t>(count));
    CommitWrite(count);
}

// The pointer holds only until the vector next changes size, so CommitWrite must come before any
// other write.
uint8_t* TMemoryStream::BeginWrite(int64_t count) {
    pending_end_ = Size();
    const int64_t end = position_ + count;
    if (end > Size()) data_.resize(static_cast<size_t>(end));
    return data_.data() + position_;
}

// With 10 bytes and position 8, BeginWrite(6) grows the vector to 14. CommitWrite(1) then leaves
// position 9 and size 10, CommitWrite(5) leaves both at 13.
void TMemoryStream::CommitWrite(int64_t written) {
    position_ += written;
    // Bytes made room for but not written are dropped again: the stream holds only what arrived.
    data_.resize(static_cast<size_t>(std::max(pending_end_, position_)));
    pending_end_ = -1;
}

void TMemoryStream::Clear() {
    data_.clear();
    position_ = 0;
}

void TMemoryStream::Release() {
    // Swapping with an empty temporary frees the buffer; clear() alone would keep the capacity.
    std::vector<uint8_t>().swap(data_);
    position_ = 0;
}

void TMemoryStream::Reserve(int64_t capacity) {
    if (capacity > 0) data_.reserve(static_cast<size_t>(capacity));
}

TFileStream::TFileStream(const std::string& fileName, unsigned mode) {
    const os::FileShare share =
        (mode & fmShareExclusive) != 0 ? os::FileShare::Exclusive : os::FileShare::ReadWrite;
    if (os::OpenFile(fileName, os::FileAccess::Read, share, handle_) != 0)
        throw EFOpenError("Cannot open file " + fileName);
}

TFileStream::~TFileStream() {
    if (handle_ != os::kNoFile) os::CloseFile(handle_);
}

int64_t TFileStream::Read(void* buffer, int64_t count) {
    if (count <= 0) return 0;
    size_t done = 0;
    // On an error the position stays put, even if some bytes reached the buffer.
    if (const int error = os::ReadAt(handle_, position_, buffer, static_cast<size_t>(count), done))
        throw EInOutError(error);
    position_ += static_cast<int64_t>(done);
    return static_cast<int64_t>(done);
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
    switch (origin) {
        case TSeekOrigin::soBeginning: position_ = offset; break;
        case TSeekOrigin::soCurrent: position_ += offset; break;
        case TSeekOrigin::soEnd: position_ = Size() + offset; break;
    }
    return position_;
}

int64_t TFileStream::Size() {
    int64_t size = 0;
    if (const int error = os::FileSize(handle_, size)) throw EInOutError(error);
    return size;
}
