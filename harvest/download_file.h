// One candidate's body as it arrives: written into a temporary file in the
// run folder, with what the screening needs taken on the way, so a body is
// never held in memory whole and is read once.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>

#include "common/text.h"
#include "harvest/run_environment.h"

// "n.jpg.part": the name a download has until it is complete.
std::filesystem::path PartPath(const std::filesystem::path& BatchFolder, long long n);
// True for a name PartPath gives.
bool IsPartName(const std::filesystem::path& path);
// Removes the part files in a run folder: what a run cut short leaves.
void RemovePartFiles(const std::filesystem::path& BatchFolder);

class DownloadFile {
public:
    // Creates (or empties) the file at `partPath`.
    explicit DownloadFile(std::filesystem::path partPath);
    // Removes the file unless it was moved away.
    ~DownloadFile();
    DownloadFile(const DownloadFile&) = delete;
    DownloadFile& operator=(const DownloadFile&) = delete;

    // Writes into this file; valid while it lives. False once a write failed.
    BodySink Sink();
    // A fetch that failed brings nothing: forget what it wrote.
    void Discard();
    // Closes the file; false when any write failed or it could not be made.
    bool Finish();
    // Renames the finished file, never over an existing one.
    bool MoveTo(const std::filesystem::path& to);

    // False once the file could not be made or written.
    bool ok() const { return !failed_; }
    std::uint64_t size() const { return size_; }
    // "http" stands before the first zero byte: the text of a web page.
    bool HttpBeforeZero() const { return httpFound_; }
    const std::filesystem::path& path() const { return path_; }

private:
    bool Write(const std::uint8_t* data, size_t size);
    void Scan(const std::uint8_t* data, size_t size);

    std::filesystem::path path_;
    std::FILE* file_ = nullptr;
    bool created_ = false;
    bool failed_ = false;
    bool moved_ = false;
    std::uint64_t size_ = 0;
    bool zeroSeen_ = false;
    bool httpFound_ = false;
    Text tail_;  // the last bytes scanned, for a match across two pieces
};
