// A download's part file: the web page test taken on the way must answer as
// a search of the whole file's text would, however the body is cut up.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>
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

// A file is only ever made new: a name taken already, by a file or by a
// link planted there, is a failed save, and nothing is written through it.
TEST(DownloadFile, ATakenNameIsAFailedSaveNeverFollowed) {
    TempFolder folder{"kestrix-part"};
    const fs::path target = folder.path() / "victim";
    std::ofstream(target) << "precious";
    const fs::path elsewhere = folder.path() / "nowhere";
    const struct {
        const char* what;
        std::function<void(const fs::path&)> plant;
    } cases[] = {
        {"a link to a file", [&](const fs::path& p) { fs::create_symlink(target, p); }},
        {"a link to nothing yet", [&](const fs::path& p) { fs::create_symlink(elsewhere, p); }},
        {"a file", [](const fs::path& p) { std::ofstream(p) << "someone's"; }},
        {"a folder", [](const fs::path& p) { fs::create_directory(p); }},
    };
    for (const bool registered : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (registered ? ", through PartFiles" : ""));
            const fs::path part = PartPath(folder.path(), 6);
            c.plant(part);
            PartFiles files;
            {
                DownloadFile file(part, registered ? &files : nullptr);
                EXPECT_FALSE(file.ok());
                const std::uint8_t byte = 'x';
                EXPECT_FALSE(file.Sink()(&byte, 1));
                EXPECT_FALSE(file.Finish());
                EXPECT_FALSE(file.MoveTo(folder.path() / "6.jpg"));
            }
            files.Close();
            // What stood there stands as it was; what it points to too.
            EXPECT_TRUE(fs::exists(fs::symlink_status(part)));
            EXPECT_EQ(ReadAll(target), ToBytes("precious"));
            EXPECT_FALSE(fs::exists(elsewhere));
            EXPECT_FALSE(fs::exists(folder.path() / "6.jpg"));
            fs::remove_all(part);
        }
    }
    EXPECT_FALSE(DownloadFile("/nonexistent-folder/1.jpg.part").ok());
}

// Closing PartFiles removes every file made through it and not kept, under
// the name it then has, and no file is made or renamed after.
TEST(PartFiles, ClosingRemovesWhatTheRunsLeftAndRefusesMore) {
    TempFolder folder{"kestrix-part"};
    const fs::path run = folder.path();
    std::ofstream(run / "8.jpg.part") << "not made through it";
    PartFiles files;
    DownloadFile writing(PartPath(run, 1), &files);
    DownloadFile complete(PartPath(run, 2), &files);
    DownloadFile kept(PartPath(run, 3), &files);
    DownloadFile late(PartPath(run, 4), &files);
    for (DownloadFile* file : {&writing, &complete, &kept, &late}) ASSERT_TRUE(file->ok());
    ASSERT_TRUE(complete.Finish() && complete.MoveTo(run / "2.jpg"));
    ASSERT_TRUE(kept.Finish() && kept.MoveTo(run / "3.jpg") && kept.Keep(run / "3（大小：0KB）.jpg"));
    ASSERT_TRUE(late.Finish());
    files.Close();
    // Writing on into a removed file goes nowhere and harms nothing.
    const std::uint8_t byte = 'x';
    EXPECT_TRUE(writing.Sink()(&byte, 1));
    EXPECT_FALSE(late.MoveTo(run / "4.jpg"));
    EXPECT_FALSE(DownloadFile(PartPath(run, 5), &files).ok());
    std::vector<Text> names;
    for (const auto& entry : fs::directory_iterator(run)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<Text>{"3（大小：0KB）.jpg", "8.jpg.part"}));
}

// A write past the file size limit (ulimit -f) fails like a full disk when
// the limit's signal is ignored, as both programs do.
TEST(DownloadFile, AWritePastTheFileSizeLimitFails) {
    TempFolder folder{"kestrix-part"};
    DownloadFile file(PartPath(folder.path(), 1));
    ASSERT_TRUE(file.ok());
    const auto before = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = 1000;
    ::setrlimit(RLIMIT_FSIZE, &small);
    const Bytes body(4000, 'x');
    const bool written = file.Sink()(body.data(), body.size());
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, before);
    EXPECT_FALSE(written);
    file.Discard();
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
