// Byte streams: an in-memory stream for fetched bytes and a read-only file stream for the local file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rtl/os_file.h"

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
public:
    virtual ~TStream() = default;
    // Reads up to count bytes at the position and advances it; returns the count read.
    virtual int64_t Read(void* buffer, int64_t count) = 0;
    virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
    virtual int64_t Size() = 0;
    int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
    void SetPosition(int64_t position) { Seek(position, TSeekOrigin::soBeginning); }
};

// Grows as bytes are written at its position.
class TMemoryStream : public TStream {
public:
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override { return static_cast<int64_t>(data_.size()); }
    // Writes count bytes at the position, growing the stream as needed.
    void Write(const void* buffer, int64_t count);
    void Clear();
    // Empties the stream and gives its memory back.
    void Release();
    // Reserves room for capacity bytes, so that writes up to it never reallocate.
    void Reserve(int64_t capacity);
    const uint8_t* Memory() const { return data_.data(); }
    // Makes count bytes writable at the position and returns them; CommitWrite(n) then keeps the first
    // n of them and moves the position past them. Lets a reader receive straight into the stream.
    uint8_t* BeginWrite(int64_t count);
    void CommitWrite(int64_t written);

private:
    std::vector<uint8_t> data_;
    int64_t position_ = 0;
    int64_t pending_end_ = -1;  // the stream's size before BeginWrite, while one is open
};

// Open modes of TFileStream; only reading without sharing is used by this system.
enum : unsigned { fmOpenRead = 0x0000, fmShareExclusive = 0x0010 };

// An existing file opened for reading. With fmShareExclusive no other opener may hold the file
// while the stream lives, and the stream is refused while another opener holds it.
class TFileStream : public TStream {
public:
    TFileStream(const std::string& fileName, unsigned mode);
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override;

private:
    os::FileHandle handle_ = os::kNoFile;
    int64_t position_ = 0;
};
