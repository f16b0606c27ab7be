// Writing a whole file through a new one renamed into place.
#include "engine/local/whole_file_write.h"

#include <memory>

#include "engine/local/local_file.h"
#include "rtl/os_folder.h"

namespace engine {

void WriteWholeFile(const std::string& path, std::string_view bytes) {
    const auto [folder, name] = os::SplitAtName(path);
    // Another name when one of these is there already (another writer's, or one a crash left).
    std::unique_ptr<LocalFile> file;
    for (int attempt = 0; !file; ++attempt) {
        std::string temporary = folder + "." + name;
        if (attempt > 0) {
            temporary += '.';
            temporary += std::to_string(attempt);
        }
        temporary += ".part";
        try {
            file = std::make_unique<LocalFile>(temporary, LocalFile::Access::CreateNew);
        } catch (const ELocalFileError& error) {
            if (error.IoCode != os::kErrorFileExists || attempt >= 100) throw;
        }
    }
    const std::string temporary = file->Path();
    try {
        file->WriteAt(0, bytes.data(), bytes.size());
        file->Flush();
        file->Close();
        RenameLocalFile(temporary, path);
    } catch (...) {
        file.reset();
        os::RemoveFile(temporary);
        throw;
    }
}

}  // namespace engine
