// Stand-ins for outside programs the tests start (a browser, say): small
// shell scripts, and an environment variable set for one test.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "wait.h"

// Writes `body` as an executable shell script `name` in `folder`; returns its path.
inline std::string StandInProgram(const std::filesystem::path& folder, const std::string& name,
                                  const std::string& body) {
    const std::filesystem::path path = folder / name;
    std::ofstream(path) << "#!/bin/sh\n" << body;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path.string();
}

// Whether the process `pid` ends within the generous bound: gone, or a
// zombie that only waits for its parent (a killed process takes a moment
// to die, and another process reaps it).
inline bool ProcessEnds(const std::string& pid) {
    return testwait::WaitUntil([&pid] {
        std::ifstream in("/proc/" + pid + "/stat");
        const std::string stat{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        const size_t close = stat.rfind(')');
        return stat.empty() || (close != std::string::npos && stat.size() > close + 2 && stat[close + 2] == 'Z');
    });
}

// Sets an environment variable for the object's life, then puts back what was.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::string& value) : name_(name) {
        if (const char* before = std::getenv(name)) before_ = before;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedVariable() {
        if (before_) ::setenv(name_, before_->c_str(), 1);
        else ::unsetenv(name_);
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* name_;
    std::optional<std::string> before_;
};
