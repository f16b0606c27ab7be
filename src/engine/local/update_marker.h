// The note an update leaves beside the local file while it rebuilds it where it stands
// (NAME.tessaly-update): a run that finds it knows that a mend stopped with the file half moved,
// and says that it is finishing that update. Written and flushed before the first block moves,
// removed once the file is rebuilt.
#pragma once

#include <string>

namespace engine {

class UpdateMarker {
public:
    explicit UpdateMarker(const std::string& localPath)
        : local_(localPath), path_(localPath + ".tessaly-update") {}

    const std::string& Path() const { return path_; }
    bool Present() const;
    // Puts the note there, saying what the file is being made (a line for a person who finds it).
    void Put(const std::string& what) const;
    // Takes it away, when it is there; false when it is there still (the folder refused it).
    bool Remove() const;

private:
    std::string local_;
    std::string path_;
};

}  // namespace engine
