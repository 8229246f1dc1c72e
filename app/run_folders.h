// The run folders the window's runs have made, so that closing the window,
// which ends the runs where they stand, can remove their part files: no
// half-downloaded file is left behind.
#pragma once

#include <filesystem>
#include <mutex>
#include <vector>

class RunFolders {
public:
    // Called from the runs' threads.
    void Add(const std::filesystem::path& runFolder);
    // Removes the part files in every run folder added.
    void RemovePartFiles();

private:
    std::mutex mutex_;
    std::vector<std::filesystem::path> folders_;
};
