// The local folder a job of many files works in, and the places of the listed files in it: each
// listed name is a path below the folder, refused when it, or a link on its way, would lead out of
// the folder (the file is then skipped, never opened or made).
#pragma once

#include <string>

namespace engine {
// Where a listed file is in the local folder.
struct FolderPlace {
    std::string Path;     // the folder's path, then the name
    std::string Refusal;  // not empty: why the name is refused, and the file not touched
    bool Exists = false;  // an entry of that name is there
};

class LocalFolder {
public:
    // The folder at path, which need not be there yet. Fails when something else is there.
    explicit LocalFolder(std::string path);

    const std::string& Path() const { return path_; }
    bool Exists() const { return exists_; }
    // Makes the folder (its parent must be there). Fails (ELocalFileError) when it cannot.
    void Make();
    // The place of a listed file: name is relative, its parts separated by '/', without empty, "."
    // or ".." parts (the list's reader refuses those). Refused when a part cannot be a name here, or
    // when the place or a folder on its way is a link that leads outside the folder or nowhere.
    // Places that are not there yet are not refused: nothing leads them out of the folder.
    FolderPlace Place(const std::string& name) const;
    // Makes the folders on the way to a place that Place did not refuse. Fails (ELocalFileError)
    // when one cannot be made.
    void MakeFoldersTo(const std::string& name) const;

private:
    std::string Join(const std::string& name) const;

    std::string path_;
    std::string resolved_;  // the folder's path with its links followed, once it is there
    bool exists_ = false;
};

}  // namespace engine
