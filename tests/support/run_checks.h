// What the whole-run tests compare: a run's log and the files it left.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <vector>

#include "common/text.h"

namespace runcheck {

using Log = std::vector<Text>;
using Files = std::map<Text, Bytes>;  // name → content

// Compares two logs and, on a mismatch, names the first differing entry in
// plain text (the default printout escapes every Chinese byte).
inline void ExpectLog(const Log& actual, const Log& expected) {
    EXPECT_EQ(actual, expected);
    if (actual == expected) return;
    for (size_t i = 0; i < std::max(actual.size(), expected.size()); ++i) {
        const Text got = i < actual.size() ? actual[i] : "(nothing)";
        const Text want = i < expected.size() ? expected[i] : "(nothing)";
        if (got != want) {
            ADD_FAILURE() << "entry " << i << "\n  got:  " << got << "\n  want: " << want;
            return;
        }
    }
}

// Every file directly in `folder` with its content.
inline Files FilesIn(const std::filesystem::path& folder) {
    Files files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::ifstream in(entry.path(), std::ios::binary);
        files[entry.path().filename().string()] =
            Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return files;
}

}  // namespace runcheck
