// The file that holds the current user's registry keys on Linux, and the few file operations the
// accessor needs: reading it whole, testing access, and replacing it atomically under a lock.
#pragma once

#include <string>

namespace registry_file {

// $XDG_CONFIG_HOME/Brennick/Tessaly.reg, with ~/.config for an unset or relative XDG_CONFIG_HOME;
// a symbolic link is followed, so a replacement lands where the link points. Empty when the user
// has no home folder.
std::string StorePath();

enum class ReadResult { Read, Missing, Failed };
// Missing: the file, or a folder on its way, does not exist. Failed: it exists but cannot be read,
// or is not a regular file.
ReadResult ReadStore(const std::string& path, std::string& bytes);

// Whether the file exists and could be replaced: it opens for reading and writing, and its folder
// lets a file be created and renamed in it.
bool StoreOpensReadWrite(const std::string& path);

// Creates the missing folders on the way to the file (mode 0700). Returns whether they exist.
bool CreateStoreFolder(const std::string& path);

// An exclusive lock on the file's folder for one read-modify-write, so two copies of the program
// saving at once each see the other's finished file. Also gives the folder to flush after a rename.
class StoreLock {
public:
    explicit StoreLock(const std::string& path);
    ~StoreLock();
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;
    bool Held() const { return folder_ >= 0; }
    int Folder() const { return folder_; }

private:
    int folder_ = -1;
};

// Writes the bytes to a temporary file beside the store, flushes it to disk, renames it over the
// store and flushes the folder: whatever happens, the store holds either its old bytes or the new
// ones, whole. Keeps the old file's permissions. Returns whether the new bytes are in place.
bool ReplaceStore(const StoreLock& lock, const std::string& path, const std::string& bytes);

}  // namespace registry_file
