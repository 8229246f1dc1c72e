// Downloads ahead of their turn, against scripted transfers: what the turn's
// download gets when others share the link, and what happens to a download
// ahead that a server refused or that failed before its turn.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <vector>

#include "harvest/downloads_ahead.h"
#include "harvest/handle_candidate.h"
#include "temp_folder.h"

namespace {

// How one start of a download behaves.
struct Script {
    size_t bytesAtStart = 0;   // handed to the sink as soon as it starts
    size_t bytesPerWait = 0;   // and again while the turn's download waits
    bool endedAtStart = false;
    int unfinishedWaits = 0;   // WaitFor calls that find it still going
    DownloadOutcome outcome{true, 200};
};

class ScriptedDownload;

struct Net {
    std::vector<ScriptedDownload*> going;
    std::map<Text, std::vector<Script>> scripts;  // by address, one per start
    std::map<Text, int> starts;
    std::map<Text, int> dropped;  // given up unfinished
    int alive = 0;
    std::map<Text, int> aliveOfHost;
    // For each start, in order: the address and how many others were alive.
    std::vector<std::pair<Text, int>> log;
    // Likewise, how many others of the same host.
    std::map<Text, std::vector<int>> othersOfHost;
};

// "http://b.example/...": "b".
Text HostPart(const Text& url) { return url.substr(7, url.find('.') - 7); }

class ScriptedDownload : public RunningDownload {
public:
    ScriptedDownload(Net& net, const Text& url, const Script& script, const BodySink& sink)
        : net_(net), url_(url), script_(script), sink_(sink), ended_(script.endedAtStart) {
        net_.log.emplace_back(url, net_.alive++);
        net_.othersOfHost[url].push_back(net_.aliveOfHost[HostPart(url)]++);
        net_.going.push_back(this);
        Receive(script.bytesAtStart);
    }
    ~ScriptedDownload() override {
        net_.going.erase(std::find(net_.going.begin(), net_.going.end(), this));
        --net_.alive;
        --net_.aliveOfHost[HostPart(url_)];
        if (!ended_) ++net_.dropped[url_];
    }
    bool Ended() override { return ended_; }
    bool WaitFor(double) override {
        // Time passes: what is going receives its share.
        for (ScriptedDownload* download : net_.going)
            if (!download->ended_) download->Receive(download->script_.bytesPerWait);
        if (script_.unfinishedWaits-- <= 0) ended_ = true;
        return ended_;
    }
    DownloadOutcome Wait() override {
        ended_ = true;
        return script_.outcome;
    }

private:
    void Receive(size_t bytes) {
        const std::vector<std::uint8_t> body(bytes, 'x');
        if (!body.empty()) sink_(body.data(), body.size());
    }

    Net& net_;
    Text url_;
    Script script_;
    BodySink sink_;
    bool ended_;
};

class AheadTest : public ::testing::Test {
protected:
    AheadTest() {
        env.CompatOn = &compatOn;
        env.FilterOn = &filterOn;
        env.fetch = [](const Text&) { return Bytes(); };
        env.startDownload = [this](const Text& url, BodySink sink) -> std::unique_ptr<RunningDownload> {
            const std::vector<Script>& mine = net.scripts[url];
            const int k = net.starts[url]++;
            const Script script = mine.empty() ? Script() : mine[std::min<size_t>(k, mine.size() - 1)];
            return std::make_unique<ScriptedDownload>(net, url, script, sink);
        };
    }

    static Text Url(const char* host, int n) {
        return Text("http://") + host + ".example/pictures/" + std::to_string(n) + ".jpg";
    }

    // Every candidate's turn in order, as the run takes them: the outcome
    // each downloaded one ends with.
    std::vector<DownloadOutcome> Run(const std::vector<Text>& list) {
        const PackedTexts packed(list);
        DownloadsAhead ahead(env, packed, 0, folder.path());
        SeenUrlIndex seen;
        std::vector<DownloadOutcome> outcomes;
        for (size_t i = 0; i < list.size(); ++i) {
            const long long n = static_cast<long long>(i) + 1;
            const Verdict verdict = ScreenAddress(list[i], false, seen);
            CandidateDownload mine = ahead.TakeFor(n, verdict, seen);
            if (verdict != Verdict::Download) continue;
            outcomes.push_back(ahead.WaitAtTurn(n, mine));
            mine.transfer.reset();
        }
        return outcomes;
    }

    // How many others were alive at each start of `url`.
    std::vector<int> OthersAtStarts(const Text& url) const {
        std::vector<int> others;
        for (const auto& [started, alive] : net.log)
            if (started == url) others.push_back(alive);
        return others;
    }

    Net net;
    RunEnvironment env;
    std::atomic<int> compatOn{0};
    std::atomic<int> filterOn{1};
    TempFolder folder{"kestrix-ahead"};
};

// While the turn's download is not done, downloads ahead take more of the
// link than it can spare: they are given up, fetched again at their own
// turns, and none goes ahead after that while the link stays slow. Ahead
// downloads that take little of it (a server answering in order) stay.
TEST_F(AheadTest, DownloadsAheadThatShareTheLinkMakeWay) {
    struct Case {
        const char* name;
        size_t turnPerWait;
        size_t othersPerWait;
        bool dropped;
    };
    const Case cases[] = {
        {"shared evenly", 1000, 1000, true},
        {"the turn's waits for its first byte", 0, 1000, true},
        {"the turn's served first", 10000, 100, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        net = Net();
        std::vector<Text> list;
        for (int i = 1; i <= 6; ++i) list.push_back(Url("cdn", i));
        net.scripts[list[0]] = {{.bytesPerWait = c.turnPerWait, .unfinishedWaits = 2}};
        // Going on until their own turns, where they are done.
        const Script receiving{.bytesAtStart = 1000, .bytesPerWait = c.othersPerWait};
        // Later starts bring no first byte to time: nothing says the link got fast.
        for (int i = 1; i <= 3; ++i) net.scripts[list[i]] = {receiving, {.unfinishedWaits = 5}};

        const auto outcomes = Run(list);
        ASSERT_EQ(outcomes.size(), list.size());
        for (const DownloadOutcome& o : outcomes) EXPECT_TRUE(o.complete);
        EXPECT_EQ(net.dropped[list[0]], 0);
        for (int i = 1; i <= 3; ++i) {
            EXPECT_EQ(net.dropped[list[i]], c.dropped ? 1 : 0) << list[i];
            EXPECT_EQ(net.starts[list[i]], c.dropped ? 2 : 1) << list[i];
        }
        if (!c.dropped) continue;
        // Each at its own turn, alone.
        for (int i = 1; i < 6; ++i) EXPECT_EQ(OthersAtStarts(list[i]).back(), 0) << list[i];
    }
}

// Downloads ahead that end by themselves before the turn's one needs the
// link are kept: a fast link keeps its downloads in flight.
TEST_F(AheadTest, DownloadsAheadThatAreDoneStay) {
    std::vector<Text> list;
    for (int i = 1; i <= 8; ++i) list.push_back(Url("cdn", i));
    net.scripts[list[0]] = {{.unfinishedWaits = 1}};
    for (int i = 1; i < 8; ++i) net.scripts[list[i]] = {{.bytesAtStart = 1000, .endedAtStart = true}};

    const auto outcomes = Run(list);
    EXPECT_EQ(outcomes.size(), list.size());
    for (const Text& url : list) {
        EXPECT_EQ(net.starts[url], 1) << url;
        EXPECT_EQ(net.dropped[url], 0) << url;
    }
    EXPECT_EQ(OthersAtStarts(list[3]), std::vector<int>{3});
    EXPECT_EQ(*std::max_element(net.log.begin(), net.log.end(),
                                [](const auto& a, const auto& b) { return a.second < b.second; }),
              std::make_pair(list[3], 3));
}

// What a download ahead brought is not screened when the one-at-a-time
// run could have fared better: a refusal of parallel requests (429, 503)
// or a failure before the turn. The turn fetches it again and screens what
// that brings; a host that refused gets one download at a time from then on.
TEST_F(AheadTest, RefusedOrFailedAheadIsFetchedAgainAtItsTurn) {
    struct Case {
        const char* name;
        Script ahead;
        bool hostOneAtATime;
    };
    const Case cases[] = {
        {"429 ahead", {.endedAtStart = true, .outcome = {true, 429}}, true},
        {"503 ahead, ending at the turn", {.bytesAtStart = 10, .outcome = {true, 503}}, true},
        {"failed before its turn", {.endedAtStart = true, .outcome = {false, 0}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        net = Net();
        const std::vector<Text> list = {Url("a", 1), Url("b", 2), Url("b", 3), Url("b", 4), Url("a", 5),
                                        Url("b", 6)};
        net.scripts[list[0]] = {{.unfinishedWaits = 0}};
        net.scripts[list[1]] = {c.ahead, {.outcome = {true, 200}}};
        // At its own turn a refusal is screened like any answer.
        net.scripts[list[5]] = {{.outcome = {true, 503}}};

        const auto outcomes = Run(list);
        ASSERT_EQ(outcomes.size(), list.size());
        EXPECT_EQ(net.starts[list[1]], 2);
        EXPECT_TRUE(outcomes[1].complete);
        EXPECT_EQ(outcomes[1].status, 200);
        if (!c.hostOneAtATime) continue;
        EXPECT_EQ(outcomes[5].status, 503);
        // After the refusal, b's downloads start at their turns, alone of b.
        for (const Text& url : {list[1], list[2], list[3], list[5]})
            EXPECT_EQ(net.othersOfHost[url].back(), 0) << url;
        EXPECT_EQ(net.starts[list[5]], 1);
    }
}

}  // namespace
