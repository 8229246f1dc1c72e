// A new, empty folder under the temporary folder for one test, removed
// again with the object.
#pragma once

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <system_error>

class TempFolder {
public:
    // Named `prefix`-pid-n, so tests of several processes never meet.
    explicit TempFolder(const std::string& prefix = "kestrix-test") {
        static std::atomic<int> counter{0};
        path_ = std::filesystem::temp_directory_path() /
                (prefix + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        Empty();
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Removes everything inside, leaving the folder as if new.
    void Empty() const {
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }

private:
    std::filesystem::path path_;
};
