// The picture pass on large pages: it must stay about linear in the page
// (a 1 MB page well under a second; a page of 200,000 links, whose rendered
// copy repeats every one, a few seconds at most).
#include <benchmark/benchmark.h>

#include <unordered_set>
#include <vector>

#include "harvest/picture_pass.h"
#include "harvest/resolve_address.h"

namespace {

const Text kPageAddress = "https://photos.example/gallery/2021/page.html";

// About 1 MB of a gallery page as photo sites write them: figures with a
// link to the original around a thumbnail with a srcset and a lazy source,
// styles with backgrounds, Chinese captions, and script data escaped once
// and twice.
Text GalleryPage() {
    Text page = "<!DOCTYPE html><html><head><meta property=\"og:image\" content=\"/og.jpg\">"
                "<style>.hero{background:url(/img/hero.jpg)} @font-face{src:url(/f.woff2)}</style></head><body>\n";
    for (int i = 0; page.size() < 1'000'000; ++i) {
        const Text id = NumberText(100'000 + i);
        page += "<figure class=\"photo\"><a href=\"/photos/" + id + "/original.jpg\"><img src=\"data:image/gif;base64,R0lGOD\" "
                "data-src=\"//cdn.example/p/" + id + "_400.jpg\" srcset=\"//cdn.example/p/" + id + "_400.jpg 400w, "
                "//cdn.example/p/" + id + "_1600.jpg 1600w\" alt=\"照片 " + id + "\"></a>"
                "<figcaption style=\"background-image:url(&quot;/bg/" + id + ".png&quot;)\">说明文字，拍摄于北京</figcaption>"
                "</figure>\n";
        if (i % 10 == 0)
            page += "<script>window.d" + id + " = \"{\\\"image\\\":\\\"https:\\\\\\/\\\\\\/cdn.example\\\\\\/s\\\\\\/" + id +
                    ".jpg\\\",\\\"sizes\\\":[{\\\"url\\\":\\\"\\\\\\/s\\\\\\/" + id + "_1.jpg\\\",\\\"width\\\":300}]}\";</script>\n";
    }
    return page + "</body></html>\n";
}

void BM_PicturePass1MB(benchmark::State& state) {
    const Text page = GalleryPage();
    size_t found = 0;
    for (auto _ : state) {
        const std::vector<Text> links = PicturePassLinks(
            {.source = page, .rendered = Text(), .pageAddress = kPageAddress, .downloaded = {}, .filtered = nullptr});
        found = links.size();
        benchmark::DoNotOptimize(links.data());
    }
    state.counters["page_MB"] = static_cast<double>(page.size()) / 1e6;
    state.counters["links"] = static_cast<double>(found);
}
BENCHMARK(BM_PicturePass1MB)->Unit(benchmark::kMillisecond);

// A page of N pictures, about 22 bytes each (200,000 make 4.4 MB), and
// their addresses as the quoted links would have downloaded them.
Text LinkPage(int links, std::vector<Text>& addresses) {
    Text page = "<!DOCTYPE html><html><body>\n";
    for (int i = 0; i < links; ++i) {
        const Text path = "/" + NumberText(10'000'000 + i) + ".jpg";
        addresses.push_back("https://photos.example" + path);
        page += "<img src=" + path + ">\n";
    }
    return page + "</body></html>\n";
}

// The step that replaced the merge of the rendered page's links: the browser
// shows the source again (every link twice), and the quoted links have
// downloaded them all, so the pass adds none. Timed with the set of those
// downloads made from the run's addresses, as a run makes it.
void BM_PicturePassRepeatedLinks(benchmark::State& state) {
    std::vector<Text> addresses;
    const Text page = LinkPage(static_cast<int>(state.range(0)), addresses);
    size_t added = 0;
    for (auto _ : state) {
        PicturePassInput input{.source = page, .rendered = page, .pageAddress = kPageAddress,
                               .downloaded = {}, .filtered = nullptr};
        for (const Text& a : addresses) input.downloaded.insert(CanonicalAddress(a));
        const std::vector<Text> links = PicturePassLinks(input);
        added = links.size();
    }
    state.counters["page_MB"] = static_cast<double>(page.size()) / 1e6;
    state.counters["added"] = static_cast<double>(added);
}
BENCHMARK(BM_PicturePassRepeatedLinks)->Arg(50'000)->Arg(100'000)->Arg(200'000)->Unit(benchmark::kMillisecond);

// The same page when none of its links was downloaded: all are added, and
// ordered for the duplicate check.
void BM_PicturePassNewLinks(benchmark::State& state) {
    std::vector<Text> addresses;
    const Text page = LinkPage(static_cast<int>(state.range(0)), addresses);
    size_t added = 0;
    for (auto _ : state) {
        const std::vector<Text> links = PicturePassLinks(
            {.source = page, .rendered = page, .pageAddress = kPageAddress, .downloaded = {}, .filtered = nullptr});
        added = links.size();
    }
    state.counters["added"] = static_cast<double>(added);
}
BENCHMARK(BM_PicturePassNewLinks)->Arg(200'000)->Unit(benchmark::kMillisecond);

}  // namespace
