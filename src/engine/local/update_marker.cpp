// The update's note beside the local file, over the file and folder calls.
#include "engine/local/update_marker.h"

#include "engine/local/local_file.h"
#include "rtl/os_folder.h"

namespace engine {

// Uses a file's presence as the sign of an unfinished update: Put creates it before the work and
// Remove deletes it afterwards.
bool UpdateMarker::Present() const {
    bool exists = false;
    return os::EntryExists(path_, exists) == 0 && exists;
}

void UpdateMarker::Put(const std::string& what) const {
    // A note already there is kept as it stands, since CreateNew would fail on it.
    if (Present()) return;
    const std::string text =
        "tessaly-cli was updating " + local_ + " in place to " + what +
        " when it stopped.\nRun the same mend again to finish it; it removes this note when done.\n";
    LocalFile note(path_, LocalFile::Access::CreateNew);
    note.WriteAt(0, text.data(), text.size());
    note.Flush();
    note.Close();
}

bool UpdateMarker::Remove() const { return !Present() || os::RemoveFile(path_) == 0; }

}  // namespace engine
