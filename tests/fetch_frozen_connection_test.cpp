// A shared HTTP/2 connection that stops answering must not take the
// downloads after it: once an exchange on it runs out of time, the later
// ones go over a new connection. One that is only slow is kept.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/text.h"
#include "fetch/fetch_stream.h"
#include "fetch/fetch_url.h"
#include "fetch/inet_calls.h"
#include "fetch_servers.h"
#include "frozen_link.h"
#include "temp_folder.h"

using fetchtest::FreezingRelay;
using fetchtest::H2Server;

namespace {

constexpr double kLimit = 20;
// The exchanges sent into the frozen connection give up this soon.
constexpr double kShortLimit = 1.5;
// Long enough for a download on a working connection, short enough that a
// download sent into the frozen one fails the test quickly.
constexpr double kLaterLimit = 6;
constexpr int kPictures = 16;
constexpr size_t kPictureSize = 8 * 1024;
constexpr int kLargePictures = 4;
constexpr size_t kLargeSize = 256 * 1024;

std::string PictureBody(int n) { return std::string(kPictureSize, static_cast<char>('a' + n % 26)); }

std::string PicturePath(int n) { return "/" + std::to_string(n) + ".jpg"; }

std::string LargeBody(int n) { return std::string(kLargeSize, static_cast<char>('A' + n)); }

std::string LargePath(int n) { return "/large-" + std::to_string(n) + ".jpg"; }

void WritePictures(const TempFolder& folder) {
    for (int n = 0; n < kPictures; ++n)
        std::ofstream(folder.path() / (std::to_string(n) + ".jpg"), std::ios::binary) << PictureBody(n);
    for (int n = 0; n < kLargePictures; ++n)
        std::ofstream(folder.path() / LargePath(n).substr(1), std::ios::binary) << LargeBody(n);
}

// Downloads as a run does: each body goes into its own text.
struct Download {
    std::string body;
    PendingFetch fetch;
    Download(const std::string& url, double limit)
        : fetch(StartFetch(url, {.timeLimitSeconds = limit}, [this](const std::uint8_t* data, size_t size) {
              body.append(reinterpret_cast<const char*>(data), size);
              return true;
          })) {}
};

class FrozenConnection : public ::testing::Test {
protected:
    void SetUp() override {
        inet_calls::KestrixInetTrustCaFile(fetchtest::TestTlsFiles().caFile.c_str());
        WritePictures(folder_);
        server_ = std::make_unique<H2Server>(folder_.path().string());
        relay_ = std::make_unique<FreezingRelay>(server_->port());
    }
    void TearDown() override {
        relay_.reset();  // the frozen exchanges end before the server goes
        server_.reset();
        inet_calls::KestrixInetTrustCaFile(nullptr);
    }

    TempFolder folder_{"kestrix-frozen"};
    std::unique_ptr<H2Server> server_;
    std::unique_ptr<FreezingRelay> relay_;
};

struct FrozenCase {
    const char* what;
    int sentIntoIt;  // exchanges started at once on the frozen connection
};

TEST_F(FrozenConnection, LaterDownloadsGoOverANewConnection) {
    const FrozenCase cases[] = {
        {"a kept connection freezes while idle", 1},
        {"a connection freezes with four downloads in flight", 4},
    };
    int picture = 0;
    for (const FrozenCase& c : cases) {
        SCOPED_TRACE(c.what);
        Text headers;
        EXPECT_TRUE(BodyAsText(FetchUrl(relay_->Url(PicturePath(picture)),
                                        {.timeLimitSeconds = kLimit, .responseHeaders = &headers})) ==
                    PictureBody(picture));
        ++picture;
        ASSERT_EQ(headers.rfind("HTTP/2 200", 0), 0u) << "the exchange must be HTTP/2: " << headers;
        const int connectionsBefore = relay_->Connections();
        relay_->FreezeOpenConnections();

        // The first runs out of time; those sent with it, which got nothing
        // yet, go again over the new connection.
        std::vector<std::unique_ptr<Download>> stuck;
        const int firstStuck = picture;
        for (int i = 0; i < c.sentIntoIt; ++i)
            stuck.push_back(std::make_unique<Download>(relay_->Url(PicturePath(picture++)),
                                                       i == 0 ? kShortLimit : kLaterLimit));
        EXPECT_FALSE(stuck.front()->fetch.Wait()) << "the first one sent into the frozen connection";
        for (size_t i = 1; i < stuck.size(); ++i) {
            EXPECT_TRUE(stuck[i]->fetch.Wait()) << "download " << i << " sent with it";
            EXPECT_TRUE(stuck[i]->body == PictureBody(firstStuck + static_cast<int>(i))) << "download " << i;
        }

        // Four at a time, as a run keeps them in flight.
        std::vector<std::unique_ptr<Download>> later;
        const int first = picture;
        for (int i = 0; i < 4; ++i)
            later.push_back(std::make_unique<Download>(relay_->Url(PicturePath(picture++)), kLaterLimit));
        for (size_t i = 0; i < later.size(); ++i) {
            EXPECT_TRUE(later[i]->fetch.Wait()) << "download " << i << " after the time-out";
            EXPECT_TRUE(later[i]->body == PictureBody(first + static_cast<int>(i))) << "download " << i;
        }
        EXPECT_GT(relay_->Connections(), connectionsBefore);
    }
    EXPECT_TRUE(JoinAbandonedWorkersFor(kLimit)) << "an exchange given up on never ended";
}

// A download that runs out of time while the connection still brings the
// others' bytes met a slow link, not a dead connection: the others go on
// over it to their end.
TEST_F(FrozenConnection, AConnectionStillAnsweringIsKept) {
    EXPECT_TRUE(BodyAsText(FetchUrl(relay_->Url(PicturePath(0)), {.timeLimitSeconds = kLimit})) ==
                PictureBody(0));
    // 4 KB each 10 ms, about 400 KB/s: even alone on the link the first
    // would take 0.6 s, and the four take 2.5 s.
    relay_->Pace(10000);
    std::vector<std::unique_ptr<Download>> downloads;
    for (int n = 0; n < kLargePictures; ++n)
        downloads.push_back(std::make_unique<Download>(relay_->Url(LargePath(n)), n == 0 ? 0.3 : kLimit));
    EXPECT_FALSE(downloads[0]->fetch.Wait()) << "the one with the short limit";
    for (int n = 1; n < kLargePictures; ++n) {
        EXPECT_TRUE(downloads[n]->fetch.Wait()) << "download " << n;
        EXPECT_TRUE(downloads[n]->body == LargeBody(n)) << "download " << n;
    }
    EXPECT_EQ(relay_->Connections(), 1);
}

}  // namespace
