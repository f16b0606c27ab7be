// The local folder of a job of many files: where a listed name's place is, which names and links
// are refused because they lead out of the folder (or nowhere), and the new files made in it; a path
// cut at its name by either separator a user may write.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "engine/local/local_file.h"
#include "engine/local/local_folder.h"
#include "rtl/os_folder.h"
#include "support/scratch.h"

using namespace engine;
namespace fs = std::filesystem;

namespace {

bool Windows() { return os::FolderSeparator() == '\\'; }

void Touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::FILE* file = std::fopen(path.string().c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    std::fclose(file);
}

// Makes a link, or says why the platform would not (a Windows without the right to make them).
bool Link(const fs::path& target, const fs::path& link, bool folder) {
    std::error_code error;
    if (folder)
        fs::create_directory_symlink(target, link, error);
    else
        fs::create_symlink(target, link, error);
    return !error;
}

TEST(LocalFolder, APathIsCutAfterItsLastSeparator) {
    const struct {
        std::string Path, Folder, Name;
        bool WindowsOnly;  // a backslash separates folders there, and is part of a name elsewhere
    } cases[] = {
        {"big.iso", "", "big.iso", false},
        {"pub/big.iso", "pub/", "big.iso", false},
        {"/srv/pub/", "/srv/pub/", "", false},
        {"/", "/", "", false},
        {"", "", "", false},
        {"C:\\pub\\big.iso", "C:\\pub\\", "big.iso", true},
        {"pub\\sub/big.iso", "pub\\sub/", "big.iso", false},
        {"pub/sub\\big.iso", "pub/sub\\", "big.iso", true},
    };
    for (const auto& c : cases) {
        const os::PathParts parts = os::SplitAtName(c.Path);
        if (c.WindowsOnly && !Windows()) {
            EXPECT_EQ(parts.Name, c.Path.substr(c.Path.rfind('/') + 1)) << c.Path;
            continue;
        }
        EXPECT_EQ(parts.Folder, c.Folder) << c.Path;
        EXPECT_EQ(parts.Name, c.Name) << c.Path;
    }
}

TEST(LocalFolder, NamesThatCannotBeOneNameHereAreRefused) {
    const fs::path root = fs::path(ScratchDir()) / "dir";
    fs::create_directories(root);
    const LocalFolder folder(root.string());
    struct Case {
        std::string Name;
        bool RefusedOnWindows;
    };
    const Case cases[] = {{"plain.img", false},   {"sub/deep/plain.img", false},
                          {"a\\b.img", true},     {"c:evil.img", true},
                          {"stream.img:x", true}, {"sub/CON", true},
                          {"nul.txt", true},      {"COM1.img", true},
                          {"lpt9", true},         {"trailing.", true},
                          {"trailing ", true},    {"what?.img", true},
                          {"CONSOLE.img", false}, {"COM0.img", false},
                          {"é.img", false}};
    for (const Case& c : cases) {
        const FolderPlace place = folder.Place(c.Name);
        EXPECT_EQ(!place.Refusal.empty(), c.RefusedOnWindows && Windows()) << c.Name << ": " << place.Refusal;
        EXPECT_FALSE(place.Exists) << c.Name;
    }
    EXPECT_EQ(folder.Place(std::string("zero\0byte", 9)).Refusal.empty(), false);
}

TEST(LocalFolder, LinksThatLeadOutOfTheFolderOrNowhereAreRefused) {
    const fs::path scratch = ScratchDir();
    const fs::path root = scratch / "dir";
    Touch(root / "inside.img");
    Touch(root / "sub" / "deep.img");
    Touch(scratch / "outside" / "secret.img");
    struct Case {
        std::string Name;  // a link of that name is made below the folder to Target
        fs::path Target;
        bool Folder;
        std::string Refusal;
    };
    const Case cases[] = {
        {"to-inside.img", root / "inside.img", false, ""},
        {"relative-inside.img", "sub/deep.img", false, ""},
        {"linked-sub", root / "sub", true, ""},
        {"to-outside.img", scratch / "outside" / "secret.img", false, "it leads outside the folder, to "},
        {"relative-outside.img", "../outside/secret.img", false, "it leads outside the folder, to "},
        {"out", scratch / "outside", true, "its folder out leads outside the folder, to "},
        {"nowhere.img", scratch / "no-such-file", false, "it is a link that leads nowhere"},
    };
    for (const Case& c : cases)
        if (!Link(c.Target, root / c.Name, c.Folder)) GTEST_SKIP() << "links cannot be made here";
    const LocalFolder folder(root.string());
    for (const Case& c : cases) {
        // A name through a linked folder is placed by where its folder leads.
        const std::string name = c.Folder ? c.Name + (c.Name == "out" ? "/secret.img" : "/deep.img") : c.Name;
        const FolderPlace place = folder.Place(name);
        EXPECT_EQ(place.Refusal.substr(0, c.Refusal.size()), c.Refusal) << name << ": " << place.Refusal;
        EXPECT_EQ(place.Refusal.empty(), c.Refusal.empty()) << name << ": " << place.Refusal;
        EXPECT_EQ(place.Exists, c.Refusal.empty()) << name;
    }
    // The folder itself may be a link: what counts is where it leads.
    ASSERT_TRUE(Link(root, scratch / "dir-link", true));
    const LocalFolder linked((scratch / "dir-link").string());
    EXPECT_EQ(linked.Place("inside.img").Refusal, "");
    EXPECT_EQ(linked.Place("to-outside.img").Refusal.substr(0, 10), "it leads o");
}

TEST(LocalFolder, FoldersAreMadeOnTheWayToAPlace) {
    const fs::path scratch = ScratchDir();
    LocalFolder folder((scratch / "new").string());
    EXPECT_FALSE(folder.Exists());
    EXPECT_EQ(folder.Place("a/b/c.img").Refusal, "");
    folder.Make();
    EXPECT_TRUE(folder.Exists());
    folder.MakeFoldersTo("a/b/c.img");
    folder.MakeFoldersTo("a/b/d.img");  // folders already there are no failure
    EXPECT_TRUE(fs::is_directory(scratch / "new" / "a" / "b"));
    EXPECT_FALSE(fs::exists(scratch / "new" / "a" / "b" / "c.img"));
    Touch(scratch / "new" / "a" / "b" / "c.img");
    EXPECT_TRUE(folder.Place("a/b/c.img").Exists);
    // A file on the way is no folder.
    EXPECT_THROW(folder.MakeFoldersTo("a/b/c.img/e.img"), ELocalFileError);
    // The folder's parent must be there.
    LocalFolder deep((scratch / "no" / "such").string());
    EXPECT_THROW(deep.Make(), ELocalFileError);
    // A file is no folder.
    EXPECT_THROW(LocalFolder((scratch / "new" / "a" / "b" / "c.img").string()), Exception);
}

}  // namespace
