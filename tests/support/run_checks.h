// What the whole-run tests compare: a run's log and the files it left.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "common/text.h"

namespace runcheck {

using Log = std::vector<Text>;
using Files = std::map<Text, Bytes>;  // name → content

// Logs joined one after another.
inline Log Joined(std::initializer_list<Log> parts) {
    Log all;
    for (const Log& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// A run's entries up to the fetch of its page: with the check of the
// network when the run has a probe address, without it otherwise.
inline Log RunStart(bool probed) {
    Log log = {"分析线程启动"};
    if (probed) log.insert(log.end(), {"检查网络连接……", "网络连接正常……"});
    log.push_back("下载500px网页代码……（如果速度缓慢，请翻墙后使用）");
    return log;
}

// The entries of a run that went to its end, with `entries` for its
// candidates.
inline Log CompleteRun(bool probed, const Log& entries) {
    return Joined({RunStart(probed), {"开始解析网页代码", "开始下载资源"}, entries, {"分析线程退出"}});
}

// The entries of a picture downloaded and kept.
inline Log Kept(const Text& url, const Bytes& picture) {
    return {"下载：" + url, "已收录此文件（大小：" + std::to_string(picture.size() / 1024) + "KB）"};
}

// The entries as the program prints them (and the window shows them), one
// line each.
inline Log Printed(const Log& entries) {
    Log lines;
    for (const Text& entry : entries) lines.push_back("*" + entry);
    return lines;
}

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
