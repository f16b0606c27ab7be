// The runtime's typed file of single bytes: an existing file opened for reading and writing,
// shared for reading and writing with other openers, never created and never extended.
// Every failure is raised as EInOutError.
#pragma once

#include <cstdint>
#include <string>

#include "rtl/os_file.h"

class TByteFile {
public:
    TByteFile() = default;
    ~TByteFile();
    TByteFile(const TByteFile&) = delete;
    TByteFile& operator=(const TByteFile&) = delete;

    void Assign(const std::string& fileName) { fileName_ = fileName; }
    // Opens the assigned file for reading and writing.
    void Reset();
    void Seek(int64_t record) { position_ = record; }
    // Reads up to count bytes at the position and advances past them. Returns the count read,
    // which is short only at the end of the file; reading past the end is the caller's failure
    // to raise ("Read beyond end of file"), after it has used the bytes that were there.
    // On a failure, BytesRead() tells how many bytes came before it.
    int64_t ReadBlock(uint8_t* data, int64_t count);
    int64_t BytesRead() const { return lastRead_; }
    // Writes count bytes at the position and advances past them. On a failure, BytesWritten()
    // tells how many of them landed before it.
    void WriteBlock(const uint8_t* data, int64_t count);
    int64_t BytesWritten() const { return lastWritten_; }
    void Close();
    bool IsOpen() const { return handle_ != os::kNoFile; }

private:
    std::string fileName_;
    os::FileHandle handle_ = os::kNoFile;
    int64_t position_ = 0;
    int64_t lastRead_ = 0;
    int64_t lastWritten_ = 0;
};
