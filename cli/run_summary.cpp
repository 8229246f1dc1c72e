#include "cli/run_summary.h"

namespace {

bool StartsWith(const Text& text, const Text& head) { return text.rfind(head, 0) == 0; }

Text Count(size_t n) { return NumberText(static_cast<long long>(n)); }

}  // namespace

void CountEntry(RunTally& t, const Text& entry, std::uint64_t lastBodySize) {
    if (StartsWith(entry, "跳过：")) {
        ++t.handled;
        if (EndsWith(entry, "（原因：URL不符合过滤规则）"))
            ++t.filtered;
        else
            ++t.duplicate;
    } else if (StartsWith(entry, "下载：")) {
        ++t.handled;
        ++t.downloaded;
    } else if (StartsWith(entry, "已收录此文件（大小：")) {
        ++t.kept;
        t.bytesKept += lastBodySize;
    } else if (entry == "已删除此文件（原因：此文件非图片文件）") {
        ++t.notPicture;
    } else if (entry == "已删除此文件（原因：此文件小于200KB）") {
        ++t.small;
    } else if (entry == "已删除此文件/原因：MD5重复") {
        ++t.sameContent;
    } else if (entry == "已删除此文件（原因：下载失败）") {
        ++t.failed;
    } else if (StartsWith(entry, "保存失败：")) {
        ++t.notSaved;
    } else if (entry == "开始下载资源") {
        t.downloading = true;
    } else if (entry == "分析线程退出") {
        // The early exits log it too; only after the downloads is the run whole.
        t.completed = t.downloading;
    }
}

Text SummaryLine(const Text& url, const RunTally& t) {
    return url + ": " + (t.completed ? "completed" : "ended early") + ", " +
           Count(t.links) + " links, " + Count(t.downloaded) + " downloaded, " +
           Count(t.kept) + " kept (" + NumberText(static_cast<long long>(t.bytesKept)) +
           " bytes), " + Count(t.Deleted()) + " deleted (" + Count(t.notPicture) +
           " not a picture, " + Count(t.small) + " under 200 KB, " + Count(t.sameContent) +
           " same content, " + Count(t.failed) + " failed), " + Count(t.Skipped()) +
           " skipped (" + Count(t.filtered) + " filtered, " + Count(t.duplicate) +
           " duplicate), " + Count(t.notSaved) + " not saved";
}

// The window breaks lines at "\r\n"; a terminal wants "\n".
Text EntryLines(const Text& entry) {
    Text lines = "*";
    lines += ReplaceAll(entry, "\r\n", "\n");
    lines += '\n';
    return lines;
}
