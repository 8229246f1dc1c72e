#include "harvest/download_file.h"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

namespace {

const Text kPartSuffix = ".jpg.part";
const Text kWebText = "http";

}  // namespace

fs::path PartPath(const fs::path& BatchFolder, long long n) {
    return BatchFolder / (NumberText(n) + kPartSuffix);
}

bool IsPartName(const fs::path& path) { return EndsWith(path.filename().string(), kPartSuffix); }

void RemovePartFiles(const fs::path& BatchFolder) {
    std::error_code error;
    for (fs::directory_iterator it(BatchFolder, error), end; !error && it != end; it.increment(error)) {
        std::error_code ignored;
        if (IsPartName(it->path())) fs::remove(it->path(), ignored);
    }
}

DownloadFile::DownloadFile(fs::path partPath) : path_(std::move(partPath)) {
    file_ = std::fopen(path_.c_str(), "wb");
    created_ = file_ != nullptr;
    failed_ = !created_;
}

DownloadFile::~DownloadFile() {
    if (file_) std::fclose(file_);
    if (moved_ || !created_) return;
    std::error_code ignored;
    fs::remove(path_, ignored);
}

BodySink DownloadFile::Sink() {
    return [this](const std::uint8_t* data, size_t size) { return Write(data, size); };
}

bool DownloadFile::Write(const std::uint8_t* data, size_t size) {
    if (failed_) return false;
    if (std::fwrite(data, 1, size, file_) != size) {
        failed_ = true;
        return false;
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
    if (file_ && !failed_) {
        // Nothing of a failed fetch counts: start the file over, empty.
        file_ = std::freopen(path_.c_str(), "wb", file_);
        failed_ = file_ == nullptr;
    }
    size_ = 0;
    zeroSeen_ = httpFound_ = false;
    tail_.clear();
}

bool DownloadFile::Finish() {
    if (file_) {
        if (std::fclose(file_) != 0) failed_ = true;
        file_ = nullptr;
    }
    return !failed_;
}

bool DownloadFile::MoveTo(const fs::path& to) {
    std::error_code error;
    if (fs::exists(to, error) || error) return false;
    fs::rename(path_, to, error);
    if (error) return false;
    path_ = to;
    moved_ = true;
    return true;
}
