// The text operations on a few MB of page-like text, ASCII markup mixed with
// Chinese: searches that run to the end without a match, and the whole-text
// operations the run applies to every page (ReplaceAll of "\/", SplitCount
// of the opener).
#include <benchmark/benchmark.h>

#include "common/text.h"

namespace {

// About 4 MB: markup, escaped slashes, quoted links and Chinese captions.
const Text& MixedText() {
    static const Text text = [] {
        Text t;
        t.reserve(4'200'000);
        for (int i = 0; t.size() < 4'000'000; ++i) {
            t += "<div class=\"photo\">";
            t += "图片说明：这是一张在山间拍摄的风景照片，光线很好。";
            t += "<a href=\"http:\\/\\/h.example\\/photo\\/" + NumberText(i) + "\\/q.jpg\">";
            t += "Mixed ASCII text with words, numbers 12345 and PUNCTUATION; 中文字符。";
            t += "</a></div>\n";
        }
        return t;
    }();
    return text;
}

void Report(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(MixedText().size()));
}

// Needles that occur nowhere, so every search scans the whole text.
void BM_FindAscii(benchmark::State& state) {
    const Text& text = MixedText();
    for (auto _ : state) benchmark::DoNotOptimize(Find(text, "Set-Cookie: "));
    Report(state);
}
BENCHMARK(BM_FindAscii)->Unit(benchmark::kMillisecond);

void BM_FindChinese(benchmark::State& state) {
    const Text& text = MixedText();
    for (auto _ : state) benchmark::DoNotOptimize(Find(text, "没有的词"));
    Report(state);
}
BENCHMARK(BM_FindChinese)->Unit(benchmark::kMillisecond);

// Folding letter case walks the text one character at a time.
void BM_FindNoCase(benchmark::State& state) {
    const Text& text = MixedText();
    for (auto _ : state) benchmark::DoNotOptimize(FindNoCase(text, "SET-COOKIE: "));
    Report(state);
}
BENCHMARK(BM_FindNoCase)->Unit(benchmark::kMillisecond);

void BM_FindNoCaseChinese(benchmark::State& state) {
    const Text& text = MixedText();
    for (auto _ : state) benchmark::DoNotOptimize(FindNoCase(text, "没有的词"));
    Report(state);
}
BENCHMARK(BM_FindNoCaseChinese)->Unit(benchmark::kMillisecond);

// What the run does to every page it downloads: about 87,000 replacements.
void BM_ReplaceAll(benchmark::State& state) {
    const Text& text = MixedText();
    size_t size = 0;
    for (auto _ : state) {
        const Text out = ReplaceAll(text, "\\/", "/");
        size = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["removed_bytes"] = static_cast<double>(text.size() - size);
    Report(state);
}
BENCHMARK(BM_ReplaceAll)->Unit(benchmark::kMillisecond);

// The number of tries of a harvesting pass: about 17,000 openers.
void BM_SplitCount(benchmark::State& state) {
    const Text& text = MixedText();
    Pos pieces = 0;
    for (auto _ : state) {
        pieces = SplitCount(text, "\"http");
        benchmark::DoNotOptimize(pieces);
    }
    state.counters["pieces"] = static_cast<double>(pieces);
    Report(state);
}
BENCHMARK(BM_SplitCount)->Unit(benchmark::kMillisecond);

}  // namespace
