#include "harvest/entry_text.h"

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

void AppendHex(Text& out, const char* prefix, unsigned value, int digits) {
    static const char kDigits[] = "0123456789ABCDEF";
    out += prefix;
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kDigits[(value >> shift) & 0xF];
}

// The length of the UTF-8 character at `i` and its code point in `cp`; 0
// for a byte that starts none: a stray continuation byte, a cut sequence,
// an overlong form, a surrogate or a value above U+10FFFF.
size_t DecodeUtf8(const Text& text, size_t i, char32_t& cp) {
    const auto at = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = at(i);
    size_t length = 0;
    if (lead < 0x80) length = 1, cp = lead;
    else if (lead >= 0xC2 && lead <= 0xDF) length = 2, cp = lead & 0x1F;
    else if (lead >= 0xE0 && lead <= 0xEF) length = 3, cp = lead & 0x0F;
    else if (lead >= 0xF0 && lead <= 0xF4) length = 4, cp = lead & 0x07;
    else return 0;
    if (i + length > text.size()) return 0;
    for (size_t k = 1; k < length; ++k) {
        if (!IsContinuation(text[i + k])) return 0;
        cp = (cp << 6) | (at(i + k) & 0x3F);
    }
    const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return length;
}

// Characters that a terminal may obey or that reorder, hide or break text
// around them: the C1 controls, the line and paragraph separators and the
// format characters (directional marks, embeddings, overrides and
// isolates, zero-width characters, the byte order mark, tags, ...).
bool Hides(char32_t cp) {
    static const struct {
        char32_t first, last;
    } kRanges[] = {
        {0x80, 0x9F},       {0xAD, 0xAD},       {0x600, 0x605},     {0x61C, 0x61C},
        {0x6DD, 0x6DD},     {0x70F, 0x70F},     {0x890, 0x891},     {0x8E2, 0x8E2},
        {0x180E, 0x180E},   {0x200B, 0x200F},   {0x2028, 0x202E},   {0x2060, 0x2064},
        {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
        {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A},
        {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
    };
    for (const auto& r : kRanges)
        if (cp >= r.first && cp <= r.last) return true;
    return false;
}

Text SkippedEntry(const RunEvent& e) {
    const Text reason = e.skip == SkipReason::FilterRules ? "（原因：URL不符合过滤规则）"
                                                          : "（原因：重复的URL）";
    return "跳过：" + VisibleText(e.address) + reason;
}

Text DeletedEntry(const RunEvent& e) {
    switch (e.deletion) {
        case DeletionReason::NotPicture: return "已删除此文件（原因：此文件非图片文件）";
        case DeletionReason::Under200KB: return "已删除此文件（原因：此文件小于200KB）";
        case DeletionReason::SameContent: return "已删除此文件/原因：MD5重复";
        case DeletionReason::DownloadFailed: return "已删除此文件（原因：下载失败）";
        case DeletionReason::NotSaved: return "保存失败：" + VisibleText(e.path.string());
    }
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
        case RunEventKind::DownloadStarted: return "下载：" + VisibleText(e.address);
        case RunEventKind::FileDeleted: return DeletedEntry(e);
        case RunEventKind::FileKept: return "已收录此文件（大小：" + NumberText(e.kb) + "KB）";
        case RunEventKind::FolderNotCreated:
            // No folder to put run folders in: the user has no home folder.
            if (e.path.empty()) return "无法创建文件夹：找不到存放图片的文件夹（没有主文件夹）";
            return "无法创建文件夹：" + VisibleText(e.path.string());
        case RunEventKind::RunEnded: return "分析线程退出";
    }
    return Text();
}

RunReport LogEntriesTo(std::function<void(const Text&)> logLine) {
    return [logLine = std::move(logLine)](const RunEvent& e) { logLine(RenderEntry(e)); };
}

// Addresses and paths come from the page: a line break in one must not start
// what looks like an entry of its own, escape sequences must not reach a
// terminal, and nothing may hide or reorder what the entry shows (an
// override can make "?\u202Egpj.exe" look like "exe.jpg"). Control bytes and
// bytes that are not UTF-8 show as \xHH, the characters above as \uHHHH
// (\UHHHHHHHH beyond U+FFFF).
Text VisibleText(const Text& text) {
    Text out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        const size_t length = DecodeUtf8(text, i, cp);
        if (length == 0 || cp < 0x20 || cp == 0x7F) {
            AppendHex(out, "\\x", static_cast<unsigned char>(text[i]), 2);
            ++i;
            continue;
        }
        if (Hides(cp)) AppendHex(out, cp > 0xFFFF ? "\\U" : "\\u", cp, cp > 0xFFFF ? 8 : 4);
        else out.append(text, i, length);
        i += length;
    }
    return out;
}
