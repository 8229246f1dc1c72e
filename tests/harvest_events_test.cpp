// The log entry of every run event: the texts the window and kestrix-get
// show, byte for byte.
#include <gtest/gtest.h>

#include "harvest/entry_text.h"

namespace {

using K = RunEventKind;
using D = DeletionReason;

struct EntryCase {
    RunEvent event;
    Text entry;
};

TEST(RunEntries, EveryEventHasItsEntry) {
    const EntryCase cases[] = {
        {{.kind = K::Started}, "分析线程启动"},
        {{.kind = K::NoAddress}, " 未输入URL，线程无法工作。"},
        {{.kind = K::ProbeStarted}, "检查网络连接……"},
        {{.kind = K::ProbePassed}, "网络连接正常……"},
        {{.kind = K::ProbeFailed},
         "网络异常，可能的原因：\r\n1. 网络故障，请检查网络。\r\n"
         "2. 您使用的是Windows XP，本程序不兼容Windows XP，请更换其他操作系统。\r\n3. 您输入的URL有误。"},
        {{.kind = K::PageFetchStarted}, "下载500px网页代码……（如果速度缓慢，请翻墙后使用）"},
        {{.kind = K::PageFetchFailed},
         "500px访问异常,可能的原因：\r\n1. 您输入的URL不正确。\r\n2. 500px被屏蔽，请翻墙后访问。\r\n"
         "3. 网络故障，请检查网络设置。\r\n4. 本程序不兼容Windows XP，请更换其他操作系统使用。"},
        {{.kind = K::ParsingStarted}, "开始解析网页代码"},
        {{.kind = K::DownloadingStarted, .count = 7}, "开始下载资源"},
        {{.kind = K::PicturePassStarted, .count = 3}, "开始解析网页中的图片"},
        {{.kind = K::CandidateSkipped, .n = 2, .address = "http://h/a.css", .skip = SkipReason::FilterRules},
         "跳过：http://h/a.css（原因：URL不符合过滤规则）"},
        {{.kind = K::CandidateSkipped, .n = 3, .address = "http://h/p.jpg", .skip = SkipReason::DuplicateAddress},
         "跳过：http://h/p.jpg（原因：重复的URL）"},
        {{.kind = K::DownloadStarted, .n = 4, .address = "http://h/图.jpg"}, "下载：http://h/图.jpg"},
        {{.kind = K::FileDeleted, .deletion = D::NotPicture}, "已删除此文件（原因：此文件非图片文件）"},
        {{.kind = K::FileDeleted, .deletion = D::Under200KB, .fetchFailed = true},
         "已删除此文件（原因：此文件小于200KB）"},
        {{.kind = K::FileDeleted, .deletion = D::SameContent}, "已删除此文件/原因：MD5重复"},
        {{.kind = K::FileDeleted, .deletion = D::DownloadFailed, .fetchFailed = true},
         "已删除此文件（原因：下载失败）"},
        {{.kind = K::FileDeleted, .deletion = D::NotSaved, .path = "/runs/x/7.jpg"}, "保存失败：/runs/x/7.jpg"},
        {{.kind = K::FileKept, .n = 12, .kb = 356, .bytes = 364544, .path = "/r/12（大小：356KB）.jpg"},
         "已收录此文件（大小：356KB）"},
        {{.kind = K::FolderNotCreated, .path = "/runs/2021.3.3.14：5：3"}, "无法创建文件夹：/runs/2021.3.3.14：5：3"},
        {{.kind = K::FolderNotCreated}, "无法创建文件夹：找不到存放图片的文件夹（没有主文件夹）"},
        {{.kind = K::RunEnded}, "分析线程退出"},
    };
    for (const EntryCase& c : cases) EXPECT_EQ(RenderEntry(c.event), c.entry) << c.entry;
}

// A link may hold anything the page wrote between its quotes; its entry
// shows control bytes, characters that hide or reorder text and bytes that
// are not UTF-8 escaped, so no entry can be forged, no terminal steered and
// no name disguised.
TEST(RunEntries, ControlBytesHiddenCharactersAndBadUtf8ShowEscaped) {
    const struct {
        Text address;
        Text shown;
    } cases[] = {
        {"http://h/a.jpg\n*已收录此文件（大小：9999KB）", "http://h/a.jpg\\x0A*已收录此文件（大小：9999KB）"},
        {"http://h/\r\nX: 1", "http://h/\\x0D\\x0AX: 1"},
        {"http://h/\x1B]0;title\x07\x1B[2K", "http://h/\\x1B]0;title\\x07\\x1B[2K"},
        {"http://h/\t\x7F", "http://h/\\x09\\x7F"},
        {"http://h/\xC2\x9B" "2J", "http://h/\\u009B2J"},  // CSI as a UTF-8 character
        {"http://h/图片\xC2\xA0é.jpg", "http://h/图片\xC2\xA0é.jpg"},  // printable: as it is
        {Text("http://h/\0x", 11), "http://h/\\x00x"},
        // reordering: raw, the first reads "http://h/?exe.jpg"
        {"http://h/?\u202Egpj.exe", "http://h/?\\u202Egpj.exe"},
        {"a\u202Ab\u202Bc\u202Cd\u202De", "a\\u202Ab\\u202Bc\\u202Cd\\u202De"},
        {"a\u2066b\u2067c\u2068d\u2069e", "a\\u2066b\\u2067c\\u2068d\\u2069e"},
        {"\u200E\u200F\u061C.jpg", "\\u200E\\u200F\\u061C.jpg"},
        // hidden: zero-width characters, the byte order mark, tags
        {"a\u200Bb\u200Cc\u200Dd", "a\\u200Bb\\u200Cc\\u200Dd"},
        {"\uFEFFa\u2060b\u00ADc", "\\uFEFFa\\u2060b\\u00ADc"},
        {"a\U000E0041\U000E007Fb", "a\\U000E0041\\U000E007Fb"},
        // line and paragraph separators break lines in the window
        {"a\u2028b\u2029c", "a\\u2028b\\u2029c"},
        // not UTF-8: stray, overlong, surrogate, beyond U+10FFFF, cut short
        {"http://h/\x9B" "2J", "http://h/\\x9B2J"},
        {"http://h/\xC0\x9B" "2J", "http://h/\\xC0\\x9B2J"},
        {"a\xE0\x80\xAF" "b", "a\\xE0\\x80\\xAFb"},
        {"a\xED\xA0\x80" "b", "a\\xED\\xA0\\x80b"},
        {"a\xF4\x90\x80\x80" "b", "a\\xF4\\x90\\x80\\x80b"},
        {"a\xFE\xFF", "a\\xFE\\xFF"},
        {"a\xE5\x9B" "b", "a\\xE5\\x9Bb"},
        {"a\xE5\x9B", "a\\xE5\\x9B"},
        // printable characters of every length stay as they are
        {"http://h/\u00E9\u56FE\U0001F600\u200A\u202F\u2070.jpg",
         "http://h/\u00E9\u56FE\U0001F600\u200A\u202F\u2070.jpg"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RenderEntry({.kind = K::DownloadStarted, .address = c.address}), "下载：" + c.shown);
        EXPECT_EQ(RenderEntry({.kind = K::CandidateSkipped, .address = c.address,
                               .skip = SkipReason::DuplicateAddress}),
                  "跳过：" + c.shown + "（原因：重复的URL）");
        EXPECT_EQ(RenderEntry({.kind = K::FileDeleted, .deletion = D::NotSaved, .path = c.address}),
                  "保存失败：" + c.shown);
        EXPECT_EQ(RenderEntry({.kind = K::FolderNotCreated, .path = c.address}), "无法创建文件夹：" + c.shown);
    }
}

// Why a fetch failed travels beside the event; the entry stays word for word.
TEST(RunEntries, AFailureBesideAnEventChangesNoEntry) {
    const RunEvent plain[] = {
        {.kind = K::ProbeFailed},
        {.kind = K::PageFetchFailed},
        {.kind = K::FileDeleted, .n = 3, .deletion = D::Under200KB, .fetchFailed = true},
        {.kind = K::FileDeleted, .n = 3, .deletion = D::DownloadFailed, .fetchFailed = true},
        {.kind = K::FileDeleted, .n = 3, .deletion = D::NotSaved, .path = "/runs/x/3.jpg"},
    };
    for (const RunEvent& e : plain) {
        RunEvent told = e;
        told.address = "http://127.0.0.1:9/a.jpg";
        told.failure = {.reason = "Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server",
                        .kind = "Couldn't connect to server"};
        EXPECT_EQ(RenderEntry(told), RenderEntry(e));
    }
}

TEST(RunEntries, LogEntriesToWritesTheRenderedEntry) {
    std::vector<Text> log;
    const RunReport report = LogEntriesTo([&log](const Text& entry) { log.push_back(entry); });
    report({.kind = K::Started});
    report({.kind = K::FileKept, .kb = 0});
    EXPECT_EQ(log, (std::vector<Text>{"分析线程启动", "已收录此文件（大小：0KB）"}));
}

}  // namespace
