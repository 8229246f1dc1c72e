/*
 * Lists run folders under one lock, so runs can add while the window removes.
 */
#include "app/run_folders.h"

#include "harvest/download_file.h"

void RunFolders::Add(const std::filesystem::path& runFolder) {
    std::lock_guard<std::mutex> lock(mutex_);
    folders_.push_back(runFolder);
}

void RunFolders::RemovePartFiles() {
    std::lock_guard<std::mutex> lock(mutex_);
    // The leading :: calls the free function, not this method of the same name.
    for (const auto& folder : folders_) ::RemovePartFiles(folder);
}
