// One candidate's body as it arrives: written into a temporary file in the
// run folder, with what the screening needs taken on the way, so a body is
// never held in memory whole and is read once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <set>

#include "common/text.h"
#include "harvest/run_environment.h"

// "n.jpg.part": the name a download has until it is complete.
std::filesystem::path PartPath(const std::filesystem::path& BatchFolder, long long n);

// The files a driver's runs are writing and have not kept yet, part files
// and complete ones waiting for their test. Every such file is made through
// here, so a driver that ends its runs where they stand removes exactly
// these: no folder is listed, and no download can make one afterwards.
class PartFiles {
public:
    PartFiles() = default;
    PartFiles(const PartFiles&) = delete;
    PartFiles& operator=(const PartFiles&) = delete;

    // Makes a new file at `path` for writing and returns its descriptor, or
    // -1: a name already taken (even by a link) is never written through,
    // and nothing is made once closed.
    int Create(const std::filesystem::path& path);
    // Renames a file made here, never over an existing name. With `keep`,
    // the file is the run's from then on and no longer removed here. False,
    // and nothing renamed, once closed.
    bool Rename(const std::filesystem::path& from, const std::filesystem::path& to, bool keep);
    // Removes a file made here (it is not wanted) and forgets it.
    void Remove(const std::filesystem::path& path);
    // Refuses every later Create and Rename and removes every file made
    // here and not kept. Safe from any thread, at any moment of the runs.
    void Close();

private:
    std::mutex mutex_;
    bool closed_ = false;
    std::set<std::filesystem::path> files_;
};

class DownloadFile {
public:
    // Makes the file at `partPath`, through `files` when given. A name that
    // is taken already makes a file that failed.
    explicit DownloadFile(std::filesystem::path partPath, PartFiles* files = nullptr);
    // Removes the file unless it was kept.
    ~DownloadFile();
    DownloadFile(const DownloadFile&) = delete;
    DownloadFile& operator=(const DownloadFile&) = delete;

    // Writes into this file; valid while it lives. False once a write failed.
    BodySink Sink();
    // A fetch that failed brings nothing: forget what it wrote.
    void Discard();
    // Closes the file; false when any write failed or it could not be made.
    bool Finish();
    // Renames the finished file, never over an existing one; it is still
    // removed with the object (or when the runs are ended) unless kept.
    bool MoveTo(const std::filesystem::path& to);
    // Renames it as MoveTo does, and keeps it: the run's file from now on.
    bool Keep(const std::filesystem::path& to);

    // False once the file could not be made or written.
    bool ok() const { return !failed_; }
    std::uint64_t size() const { return size_; }
    // "http" stands before the first zero byte: the text of a web page.
    bool HttpBeforeZero() const { return httpFound_; }
    const std::filesystem::path& path() const { return path_; }

private:
    bool Write(const std::uint8_t* data, size_t size);
    void Scan(const std::uint8_t* data, size_t size);
    bool Rename(const std::filesystem::path& to, bool keep);

    std::filesystem::path path_;
    PartFiles* files_;
    int fd_ = -1;
    bool created_ = false;
    bool failed_ = false;
    bool kept_ = false;
    std::uint64_t size_ = 0;
    bool zeroSeen_ = false;
    bool httpFound_ = false;
    Text tail_;  // the last bytes scanned, for a match across two pieces
};
