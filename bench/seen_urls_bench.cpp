// The duplicate check over the links of a page of distinct links: every
// link is checked against the ones before it and then added, as a run does.
// The 1.6 MB page must take well under a second (a plain search of the
// joined text took a minute).
#include <benchmark/benchmark.h>

#include <vector>

#include "harvest/harvest_pass.h"
#include "harvest/seen_urls.h"

namespace {

// The candidates of a page of about `bytes` bytes of distinct quoted links.
std::vector<Text> DistinctLinks(size_t bytes) {
    Text page;
    for (long long i = 0; page.size() < bytes; ++i) {
        const Text id = NumberText(100'000'000 + i);
        page += "\"https://drscdn.500px.org/photo/" + id + "/q%3D80_m%3D2000/v2?sig=" + id + "\"\n";
    }
    std::vector<Text> CandidateList;
    HarvestPass(page, "\"http", "\"", CandidateList);
    return CandidateList;
}

void BM_SeenUrlIndex(benchmark::State& state) {
    const std::vector<Text> links = DistinctLinks(static_cast<size_t>(state.range(0)) * 100'000);
    size_t duplicates = 0;
    for (auto _ : state) {
        SeenUrlIndex SeenUrls;
        duplicates = 0;
        for (const Text& c : links) {
            if (SeenUrls.Contains(c)) ++duplicates;
            else SeenUrls.Add(c);
        }
        benchmark::DoNotOptimize(SeenUrls.text().data());
    }
    state.counters["page_MB"] = static_cast<double>(state.range(0)) / 10;
    state.counters["links"] = static_cast<double>(links.size());
    state.counters["duplicates"] = static_cast<double>(duplicates);
}
// Pages of 0.2, 1.6 and 25 MB.
BENCHMARK(BM_SeenUrlIndex)->Arg(2)->Arg(16)->Arg(250)->Unit(benchmark::kMillisecond);

// The plain search it replaces, on the smallest page only.
void BM_PlainSearch(benchmark::State& state) {
    const std::vector<Text> links = DistinctLinks(static_cast<size_t>(state.range(0)) * 100'000);
    for (auto _ : state) {
        Text SeenUrls;
        for (const Text& c : links)
            if (Find(SeenUrls, c) == -1) SeenUrls += " @#@ #@ #$ %$% $" + c;
        benchmark::DoNotOptimize(SeenUrls.data());
    }
    state.counters["page_MB"] = static_cast<double>(state.range(0)) / 10;
}
BENCHMARK(BM_PlainSearch)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
