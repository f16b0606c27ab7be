// The local folder over the folder calls: a listed name's place, checked part by part for links that
// lead out of the folder.
#include "engine/local/local_folder.h"

#include <vector>

#include "engine/local/local_file.h"
#include "rtl/io_error.h"
#include "rtl/os_file.h"
#include "rtl/os_folder.h"

namespace engine {
namespace {

// Turns a listed name into a path below one folder and decides whether it may be used. The
// constructor, or Make when the folder was missing, finds where the folder really is, and Place
// compares the resolved path of every existing part with that. While the folder is not there,
// Place checks only the spelling of the parts. MakeFoldersTo checks nothing itself, so Place must
// have accepted the name first.
std::vector<std::string> Parts(const std::string& name) {
    std::vector<std::string> parts;
    for (size_t start = 0;;) {
        const size_t slash = name.find('/', start);
        // With no slash left, the count is huge and substr stops at the end of the name. An empty
        // name gives one empty part.
        parts.push_back(name.substr(start, slash - start));
        if (slash == std::string::npos) return parts;
        start = slash + 1;
    }
}

// Whether a resolved path is the resolved folder or below it.
bool Inside(const std::string& resolved, const std::string& folder) {
    if (resolved == folder) return true;
    const char separator = os::FolderSeparator();
    // The separator keeps a sibling out: for the folder /data the prefix is /data/, which
    // /database does not begin with. A root that ends in a separator gets no second one.
    const std::string prefix = !folder.empty() && folder.back() == separator ? folder : folder + separator;
    return resolved.compare(0, prefix.size(), prefix) == 0;
}

void Fail(const std::string& what, int error) {
    throw ELocalFileError(what, error == os::kErrorDiskFull ? kIoDiskFull : error, 0);
}

}  // namespace

LocalFolder::LocalFolder(std::string path) : path_(std::move(path)) {
    if (const int error = os::EntryExists(path_, exists_))
        Fail("cannot look into the folder " + path_, error);
    if (!exists_) return;
    if (!os::IsFolder(path_)) throw Exception(path_ + " is not a folder");
    if (const int error = os::ResolvePath(path_, resolved_))
        Fail("cannot tell where the folder " + path_ + " leads", error);
}

void LocalFolder::Make() {
    if (exists_) return;
    if (const int error = os::MakeFolder(path_)) Fail("cannot make the folder " + path_, error);
    exists_ = true;
    if (const int error = os::ResolvePath(path_, resolved_))
        Fail("cannot tell where the folder " + path_ + " leads", error);
}

std::string LocalFolder::Join(const std::string& name) const {
    const bool separated = !path_.empty() && os::IsFolderSeparator(path_.back());
    return separated ? path_ + name : path_ + "/" + name;
}

FolderPlace LocalFolder::Place(const std::string& name) const {
    FolderPlace place{Join(name), "", false};
    const std::vector<std::string> parts = Parts(name);
    // All parts are checked before the disk is looked at, so a bad last part is refused even when
    // an earlier folder is missing.
    for (const std::string& part : parts) {
        place.Refusal = os::NamePartProblem(part);
        if (!place.Refusal.empty()) return place;
    }
    if (!exists_) return place;
    std::string sofar;
    // For a/b/c this looks at a, then a/b, then a/b/c, so a link is caught at the first part that
    // leaves the folder.
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) sofar += '/';
        sofar += parts[i];
        const std::string on = Join(sofar);
        bool there = false;
        if (const int error = os::EntryExists(on, there)) {
            place.Refusal = "cannot tell where it leads: " + LocalErrorWords(error);
            return place;
        }
        // Nothing can be below a missing entry, so the walk ends with Exists false and no refusal.
        if (!there) return place;
        std::string resolved;
        const std::string what = i + 1 == parts.size() ? "it" : "its folder " + sofar;
        if (os::ResolvePath(on, resolved) != 0) {
            place.Refusal = what + " is a link that leads nowhere";
            return place;
        }
        if (!Inside(resolved, resolved_)) {
            place.Refusal = what + " leads outside the folder, to " + resolved;
            return place;
        }
    }
    place.Exists = true;
    return place;
}

void LocalFolder::MakeFoldersTo(const std::string& name) const {
    const std::vector<std::string> parts = Parts(name);
    std::string sofar;
    // Stops before the last part, which is the file itself: a/b/c makes a and then a/b, parents
    // first.
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        if (i > 0) sofar += '/';
        sofar += parts[i];
        if (const int error = os::MakeFolder(Join(sofar)))
            Fail("cannot make the folder " + Join(sofar), error);
    }
}

}  // namespace engine
