/*
 * Turns each run event into the log line a driver shows, and wraps a line-logging callback as a
 * RunReport. RenderEntry picks the text by event kind, passing skipped and deleted files to
 * helpers. Every address or path from the page goes through Visible before it joins a line.
 */
#include "harvest/run_events.h"

#include <utility>

namespace {

const Text kNetworkFailure =
    "网络异常，可能的原因：\r\n"
    "1. 网络故障，请检查网络。\r\n"
    "2. 您使用的是Windows XP，本程序不兼容Windows XP，请更换其他操作系统。\r\n"
    "3. 您输入的URL有误。";
const Text kPageFailure =
    "500px访问异常,可能的原因：\r\n"
    "1. 您输入的URL不正确。\r\n"
    "2. 500px被屏蔽，请翻墙后访问。\r\n"
    "3. 网络故障，请检查网络设置。\r\n"
    "4. 本程序不兼容Windows XP，请更换其他操作系统使用。";

// Writes the prefix, then `digits` uppercase hex digits, most significant first: value 0x1B with 2
// digits gives "1B", and 0x85 with 4 gives "0085".
void AppendHex(Text& out, const char* prefix, unsigned value, int digits) {
    static const char kDigits[] = "0123456789ABCDEF";
    out += prefix;
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kDigits[(value >> shift) & 0xF];
}

// Addresses and paths come from the page: a line break in one must not start
// what looks like an entry of its own, and escape sequences must not reach a
// terminal. Control bytes show as \xHH, the C1 controls U+0080 to U+009F
// (which some terminals obey) as \u0080 to \u009F.
Text Visible(const Text& text) {
    Text out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // At the last byte `next` is 0, so a trailing lone 0xC2 is copied unchanged.
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0u;
        if (byte < 0x20 || byte == 0x7F) {
            AppendHex(out, "\\x", byte, 2);
        } else if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) {
            AppendHex(out, "\\u", next, 4);
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

Text SkippedEntry(const RunEvent& e) {
    // Any reason other than FilterRules reads as a duplicate address.
    const Text reason = e.skip == SkipReason::FilterRules ? "（原因：URL不符合过滤规则）"
                                                          : "（原因：重复的URL）";
    return "跳过：" + Visible(e.address) + reason;
}

Text DeletedEntry(const RunEvent& e) {
    switch (e.deletion) {
        case DeletionReason::NotPicture: return "已删除此文件（原因：此文件非图片文件）";
        case DeletionReason::Under200KB: return "已删除此文件（原因：此文件小于200KB）";
        case DeletionReason::SameContent: return "已删除此文件/原因：MD5重复";
        case DeletionReason::DownloadFailed: return "已删除此文件（原因：下载失败）";
        case DeletionReason::NotSaved: return "保存失败：" + Visible(e.path.string());
    }
    // A deletion value outside the enum gives an empty entry.
    return Text();
}

}  // namespace

Text RenderEntry(const RunEvent& e) {
    switch (e.kind) {
        case RunEventKind::Started: return "分析线程启动";
        case RunEventKind::NoAddress: return " 未输入URL，线程无法工作。";
        case RunEventKind::ProbeStarted: return "检查网络连接……";
        case RunEventKind::ProbePassed: return "网络连接正常……";
        case RunEventKind::ProbeFailed: return kNetworkFailure;
        case RunEventKind::PageFetchStarted: return "下载500px网页代码……（如果速度缓慢，请翻墙后使用）";
        case RunEventKind::PageFetchFailed: return kPageFailure;
        case RunEventKind::ParsingStarted: return "开始解析网页代码";
        case RunEventKind::DownloadingStarted: return "开始下载资源";
        case RunEventKind::PicturePassStarted: return "开始解析网页中的图片";
        case RunEventKind::CandidateSkipped: return SkippedEntry(e);
        case RunEventKind::DownloadStarted: return "下载：" + Visible(e.address);
        case RunEventKind::FileDeleted: return DeletedEntry(e);
        case RunEventKind::FileKept: return "已收录此文件（大小：" + NumberText(e.kb) + "KB）";
        case RunEventKind::FolderNotCreated:
            // No folder to put run folders in: the user has no home folder.
            if (e.path.empty()) return "无法创建文件夹：找不到存放图片的文件夹（没有主文件夹）";
            return "无法创建文件夹：" + Visible(e.path.string());
        case RunEventKind::RunEnded: return "分析线程退出";
    }
    // An event kind outside the enum gives an empty entry.
    return Text();
}

RunReport LogEntriesTo(std::function<void(const Text&)> logLine) {
    // The report owns the moved callback and calls it once per event with the rendered entry.
    return [logLine = std::move(logLine)](const RunEvent& e) { logLine(RenderEntry(e)); };
}
