// A download's part file: the web page test taken on the way must answer as
// a search of the whole file's text would, however the body is cut up.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "harvest/download_file.h"
#include "harvest/kept_files.h"
#include "temp_folder.h"

namespace fs = std::filesystem;

namespace {

Bytes ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(DownloadFile, FindsHttpBeforeTheFirstZeroWhateverThePieces) {
    const struct {
        const char* what;
        Text body;
        bool http;
    } cases[] = {
        {"page", "<a href=\"http://h/\">", true},
        {"picture header", Text("\xFF\xD8\xFF\xE0\0\x10JFIF\0http://ns.adobe.com/", 31), false},
        {"http right before the zero", Text("xxhttp\0", 7), true},
        {"cut by the zero", Text("htt\0p", 5), false},
        {"capitals", "HTTP://H/", false},
        {"after a Chinese character", "图http", true},
        {"nothing", "", false},
    };
    TempFolder folder{"kestrix-part"};
    for (const auto& c : cases) {
        for (size_t piece : {size_t{1}, size_t{2}, size_t{3}, size_t{1000}}) {
            SCOPED_TRACE(std::string(c.what) + ", pieces of " + std::to_string(piece));
            DownloadFile file(PartPath(folder.path(), 1));
            const BodySink sink = file.Sink();
            const auto* data = reinterpret_cast<const std::uint8_t*>(c.body.data());
            for (size_t at = 0; at < c.body.size(); at += piece)
                ASSERT_TRUE(sink(data + at, std::min(piece, c.body.size() - at)));
            EXPECT_EQ(file.HttpBeforeZero(), c.http);
            EXPECT_EQ(file.size(), c.body.size());
            ASSERT_TRUE(file.Finish());
            EXPECT_EQ(ReadAll(file.path()), ToBytes(c.body));
        }
    }
}

TEST(DownloadFile, DiscardForgetsAFailedBodyAndThePartFileGoesWithTheObject) {
    TempFolder folder{"kestrix-part"};
    const fs::path part = PartPath(folder.path(), 7);
    EXPECT_EQ(part.filename(), "7.jpg.part");
    EXPECT_TRUE(IsPartName(part));
    {
        DownloadFile file(part);
        const Text half = "http://cut-off";
        ASSERT_TRUE(file.Sink()(reinterpret_cast<const std::uint8_t*>(half.data()), half.size()));
        file.Discard();
        EXPECT_EQ(file.size(), 0u);
        EXPECT_FALSE(file.HttpBeforeZero());
        ASSERT_TRUE(file.Finish());
        EXPECT_TRUE(ReadAll(part).empty());
    }
    EXPECT_FALSE(fs::exists(part));

    // Moved away, the file stays; never over a file that stands already.
    std::ofstream(folder.path() / "taken.jpg") << "not ours";
    DownloadFile file(part);
    ASSERT_TRUE(file.Finish());
    EXPECT_FALSE(file.MoveTo(folder.path() / "taken.jpg"));
    EXPECT_TRUE(file.MoveTo(folder.path() / "7.jpg"));
    EXPECT_TRUE(fs::exists(folder.path() / "7.jpg"));
    EXPECT_EQ(ReadAll(folder.path() / "taken.jpg"), ToBytes("not ours"));
}

TEST(DownloadFile, AFileThatCannotBeMadeRefusesEveryPiece) {
    DownloadFile file("/nonexistent-folder/1.jpg.part");
    EXPECT_FALSE(file.ok());
    const std::uint8_t byte = 'x';
    EXPECT_FALSE(file.Sink()(&byte, 1));
    EXPECT_FALSE(file.Finish());
}

}  // namespace

namespace {

void Write(const fs::path& path, const Text& content) { std::ofstream(path, std::ios::binary) << content; }

// Equal content is found among kept files of the same size only; a kept
// file's digest is read from the file when first needed.
TEST(KeptFiles, SameContentIsFoundAmongFilesOfTheSameSize) {
    TempFolder folder{"kestrix-kept"};
    const fs::path a = folder.path() / "a", b = folder.path() / "b", c = folder.path() / "c";
    Write(a, "same bytes");
    Write(b, "same bytes");
    Write(c, "sane bytes");
    KeptFiles kept;
    EXPECT_FALSE(kept.HasSameContent(a, 10));
    kept.Add(a, 10);
    EXPECT_TRUE(kept.HasSameContent(b, 10));
    EXPECT_FALSE(kept.HasSameContent(c, 10));
    kept.Add(c, 10);
    Write(b, "sane bytes");
    EXPECT_TRUE(kept.HasSameContent(b, 10));
    // The size is what the run measured; a file of another size is not read.
    EXPECT_FALSE(kept.HasSameContent(folder.path() / "missing", 11));
    EXPECT_FALSE(kept.HasSameContent(folder.path() / "missing", 10));
}

}  // namespace
