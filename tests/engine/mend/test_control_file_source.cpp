// The control file as a source, opened over a context that hands it the file: its URL lines become
// the source's places, relative ones read against the control file's own address, and those that
// name no web address are said with --verbose and left out.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "digest/digest.h"
#include "engine/mend/source_of_truth.h"
#include "engine/publish/zsync_writer.h"

namespace engine {
// Builds a control file in memory, hands it to OpenControlFile through a context of lambdas, and
// checks the address fetched, the places and their order, the detail said and the digest offered.
// The function is declared here by hand, so its parameters must stay in step with the definition
// or the test will not link.
std::unique_ptr<SourceOfTruth> OpenControlFile(const SourceContext& context);
}

using namespace engine;

namespace {

TEST(ControlFileSource, ItsUrlLinesAreItsPlaces) {
    ZsyncHeaderFields fields;
    fields.Length = 5000;
    fields.Lengths = ZsyncmakeLengths(fields.Length, fields.BlockSize, digest::Algorithm::Md4);
    fields.Urls = {"f.bin", "../mirror/f%20b.bin", "//other.example/f.bin", "https://third.example/f.bin",
                   "ftp://old.example/f.bin"};
    fields.Sha256 = digest::Hash(digest::Algorithm::Sha256, {});
    fields.Sha1 = digest::Hash(digest::Algorithm::Sha1, {});
    std::string control = ZsyncControlHeader(fields);
    // Three entries of weak and strong sums follow the header. Zeros will do, because no block is
    // matched here.
    control.append(3 * static_cast<size_t>(fields.Lengths.RsumBytes + fields.Lengths.StrongBytes), '\0');

    const MendOptions options;
    const Url address = ParseUrl("http://a.example/isos/f.bin");
    std::vector<std::string> fetched, details;
    const SourceContext context{
        options,
        address,
        5000,
        false,
        [&](const Url& where, const std::function<int64_t(std::span<const uint8_t>)>&) {
            // Any address gets the same bytes, so only this record shows which one was asked for.
            fetched.push_back(where.Text());
            return std::optional<std::vector<uint8_t>>(std::vector<uint8_t>(control.begin(), control.end()));
        },
        [](const std::string&) {},
        [&](const std::string& line) { details.push_back(line); },
        [] { return int64_t{5000}; },
        [] { return CopyHead{}; }};
    const std::unique_ptr<SourceOfTruth> source = OpenControlFile(context);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(fetched, std::vector<std::string>{"http://a.example/isos/f.bin.zsync"});
    std::vector<std::string> places;
    for (const Url& place : source->Places()) places.push_back(place.Text());
    // Against /isos/f.bin, "../mirror/" climbs to /mirror/ with its %20 kept as written, and
    // "//other.example" borrows only the http scheme. The file's own address leads because "f.bin"
    // is listed first.
    EXPECT_EQ(places,
              (std::vector<std::string>{"http://a.example/isos/f.bin", "http://a.example/mirror/f%20b.bin",
                                        "http://other.example/f.bin", "https://third.example/f.bin"}));
    ASSERT_EQ(details.size(), 1u);
    EXPECT_NE(details[0].find("its URL ftp://old.example/f.bin was ignored"), std::string::npos)
        << details[0];
    // The header carries a SHA-1 as well, but just the SHA-256 is offered.
    ASSERT_EQ(source->Digests().size(), 1u);
    EXPECT_EQ(source->Digests()[0].Name, "SHA-256 of the zsync control file");
}

}  // namespace
