// The folders a job of many files works in: whether an entry is there, where a path leads once its
// links are followed, what one name in a folder may be, and new folders and files. Every call
// returns 0 or a Windows error code, on every platform, as the file calls do (rtl/os_file.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace os {

enum : int {
    kErrorFileExists = 80,
    kErrorAlreadyExists = 183,
};

// Whether an entry of this name is there, itself rather than what it leads to: a link that leads
// nowhere is there.
int EntryExists(const std::string& path, bool& exists);
// What an entry of this name is, itself rather than what it leads to.
enum class EntryKind { None, PlainFile, Link, Other };
int EntryKindOf(const std::string& path, EntryKind& kind);
// Whether path leads to a folder (its links followed).
bool IsFolder(const std::string& path);
// The absolute path that path leads to once every link in it is followed, in the system's own
// spelling (with its separator). Fails when it leads nowhere.
int ResolvePath(const std::string& path, std::string& resolved);
// The separator of the folders in a resolved path.
char FolderSeparator();
// Whether c separates the folders of a path a user gives: '/' on every system, and the system's own.
inline bool IsFolderSeparator(char c) { return c == '/' || c == FolderSeparator(); }

// A path cut after its last separator: the folder with that separator (empty when there is none),
// and the name after it (empty when the path ends in a separator).
struct PathParts {
    std::string Folder;
    std::string Name;
};
inline PathParts SplitAtName(const std::string& path) {
    size_t cut = path.size();
    while (cut > 0 && !IsFolderSeparator(path[cut - 1])) --cut;
    return {path.substr(0, cut), path.substr(cut)};
}
// Empty when part can be one name in a folder here, else why not ("holds a backslash, which
// separates folders here"). "." and ".." are the caller's to refuse.
std::string NamePartProblem(std::string_view part);
// Makes the folder; its parent must be there. A folder already there is no failure.
int MakeFolder(const std::string& path);
// Makes a new empty file, readable and writable as the user's new files are; fails with
// kErrorFileExists when any entry of that name is there (a link that leads nowhere too).
int CreateNewFile(const std::string& path);
// Removes the file (not a folder).
int RemoveFile(const std::string& path);
// Whether path leads to a folder once its links are followed; false when nothing is there.
int IsFolder(const std::string& path, bool& folder);
// The names of the folder's entries that lead to files once their links are followed (no folders,
// devices or links that lead nowhere), in no particular order.
int ListFiles(const std::string& folder, std::vector<std::string>& names);

}  // namespace os
