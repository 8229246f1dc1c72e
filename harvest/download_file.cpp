#include "harvest/download_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

namespace {

const Text kPartSuffix = ".jpg.part";
const Text kWebText = "http";

// A new file only: never one that stands already, nor the target of a link
// planted under its name.
int OpenNew(const fs::path& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    } while (fd == -1 && errno == EINTR);
    return fd;
}

// Renames, never over a name that is taken, not even in a race.
bool RenameNew(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system that cannot refuse in the rename itself: a hard link
    // fails on a taken name too.
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    ::unlink(from.c_str());
    return true;
}

}  // namespace

fs::path PartPath(const fs::path& BatchFolder, long long n) {
    return BatchFolder / (NumberText(n) + kPartSuffix);
}

int PartFiles::Create(const fs::path& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return -1;
    const int fd = OpenNew(path);
    if (fd >= 0) files_.insert(path);
    return fd;
}

bool PartFiles::Rename(const fs::path& from, const fs::path& to, bool keep) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_ || !RenameNew(from, to)) return false;
    files_.erase(from);
    if (!keep) files_.insert(to);
    return true;
}

void PartFiles::Remove(const fs::path& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (files_.erase(path) == 0) return;
    std::error_code ignored;
    fs::remove(path, ignored);
}

void PartFiles::Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    for (const fs::path& path : files_) {
        std::error_code ignored;
        fs::remove(path, ignored);
    }
    files_.clear();
}

DownloadFile::DownloadFile(fs::path partPath, PartFiles* files) : path_(std::move(partPath)), files_(files) {
    fd_ = files_ ? files_->Create(path_) : OpenNew(path_);
    created_ = fd_ >= 0;
    failed_ = !created_;
}

DownloadFile::~DownloadFile() {
    if (fd_ >= 0) ::close(fd_);
    if (kept_ || !created_) return;
    if (files_) {
        files_->Remove(path_);
        return;
    }
    std::error_code ignored;
    fs::remove(path_, ignored);
}

BodySink DownloadFile::Sink() {
    return [this](const std::uint8_t* data, size_t size) { return Write(data, size); };
}

// A write past the file size limit fails (EFBIG) like a full disk, as
// kestrix-get ignores the signal that limit sends.
bool DownloadFile::Write(const std::uint8_t* data, size_t size) {
    if (failed_) return false;
    for (size_t done = 0; done < size;) {
        const ssize_t n = ::write(fd_, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            failed_ = true;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    size_ += size;
    Scan(data, size);
    return true;
}

// Only the bytes before the first zero count, as the web page test reads
// a file: a picture's header has a zero early, so text further on in the
// picture is not looked at. "http" begins with a byte that always starts a
// character, so a plain byte search finds what the text search would.
void DownloadFile::Scan(const std::uint8_t* data, size_t size) {
    if (zeroSeen_ || httpFound_) return;
    const auto* zero = static_cast<const std::uint8_t*>(std::memchr(data, 0, size));
    const size_t textSize = zero ? static_cast<size_t>(zero - data) : size;
    const char* text = reinterpret_cast<const char*>(data);
    const size_t keep = kWebText.size() - 1;
    // A match may begin in the piece before.
    const Text seam = tail_ + Text(text, std::min(textSize, keep));
    httpFound_ = seam.find(kWebText) != Text::npos ||
                 memmem(text, textSize, kWebText.data(), kWebText.size()) != nullptr;
    zeroSeen_ = zero != nullptr;
    tail_ += Text(text + textSize - std::min(textSize, keep), std::min(textSize, keep));
    if (tail_.size() > keep) tail_.erase(0, tail_.size() - keep);
}

void DownloadFile::Discard() {
    // Nothing of a failed fetch counts: start the file over, empty.
    if (fd_ >= 0 && !failed_) failed_ = ::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0;
    size_ = 0;
    zeroSeen_ = httpFound_ = false;
    tail_.clear();
}

bool DownloadFile::Finish() {
    if (fd_ >= 0) {
        if (::close(fd_) != 0) failed_ = true;
        fd_ = -1;
    }
    return !failed_;
}

bool DownloadFile::MoveTo(const fs::path& to) { return Rename(to, false); }

bool DownloadFile::Keep(const fs::path& to) { return Rename(to, true); }

bool DownloadFile::Rename(const fs::path& to, bool keep) {
    if (!created_ || kept_) return false;
    if (!(files_ ? files_->Rename(path_, to, keep) : RenameNew(path_, to))) return false;
    path_ = to;
    kept_ = keep;
    return true;
}
