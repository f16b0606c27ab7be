// The folder form of mend and check: a URL ending in / and a local folder, every file of the list
// the server publishes there (or --list FILE) mended or checked, --shard K/N taking a share of them.
#pragma once

#include <CLI/CLI.hpp>
#include <optional>
#include <string>

#include "cli/options.h"
#include "cli/output.h"
#include "engine/folder/file_list.h"
#include "engine/http/url.h"
#include "engine/mend_job.h"

namespace cli {
struct FolderForm {
    std::string List;                   // --list FILE: the files, instead of what the server publishes
    std::optional<engine::Url> ListAt;  // --list URL: the same, on a server
    engine::Shard Shard;                // --shard K/N
    CLI::Option* ListOption = nullptr;
    CLI::Option* ShardOption = nullptr;
};

// Declares --list and --shard on the command.
void AddFolderOptions(CLI::App& command, FolderForm& form);
// Whether the URL is a folder's: its path ends in /.
bool IsFolderForm(const engine::Url& url);
// For the command's checks once it is parsed: --list and --shard need the folder form. Throws
// UsageError.
void RequireFolderFormForItsOptions(const engine::Url& url, const FolderForm& form);
// A local FILE that is a folder, given with a URL of one file (one not ending in /): a usage error
// that says how a folder is taken, before any request (a server would redirect to the folder's
// listing, which is no file).
void RequireAFileForTheFileForm(const engine::Url& url, const std::string& file);

// Runs the folder job with what each file's mend does (a dry run for check) and prints what it
// says; returns the exit status over every file (with requireProof, a file that is not verified
// counts as one that differs).
int RunFolderForm(const engine::Url& url, const std::string& folder, const engine::MendOptions& mend,
                  bool requireProof, const FolderForm& form, const CommonOptions& common, Output& output);

}  // namespace cli
