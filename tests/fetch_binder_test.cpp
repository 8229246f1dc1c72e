// The internet layer is loaded at run time; a layer or a call that cannot
// be bound ends the program with a message.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include "common/fatal.h"
#include "fetch/inet_binder.h"

namespace {

// Candidates are tried in this order: beside the program, then the lib/kestrix folder one level up
// from it, and last the bare file name with no folder.
TEST(Binder, LooksBesideTheProgramFirst) {
    const std::vector<Text> candidates = InetLibraryCandidates();
    ASSERT_EQ(candidates.size(), 3u);
    EXPECT_TRUE(EndsWith(candidates[0], "/libkestrix-inet.so"));
    EXPECT_TRUE(EndsWith(candidates[1], "/../lib/kestrix/libkestrix-inet.so"));
    EXPECT_EQ(candidates[2], "libkestrix-inet.so");
}

// Every call named here must bind to a non-null address, and the name is streamed into the failure
// so that a missing call is identified.
TEST(Binder, BindsTheLayersCalls) {
    for (const char* name : {"InternetOpenA", "InternetConnectA", "HttpOpenRequestA",
                             "HttpAddRequestHeadersA", "HttpSendRequestA", "InternetReadFile",
                             "HttpQueryInfoA", "InternetCloseHandle", "InternetSetCookieA"})
        EXPECT_NE(BindInetFunction(name), nullptr) << name;
}

// The "HANDLED:" prefix lets the death test's pattern prove that this installed handler, and not
// some other path, wrote the message.
void ShoutingHandler(const Text& message) { fprintf(stderr, "HANDLED: %s\n", message.c_str()); }

TEST(BinderDeathTest, AMissingLayerIsFatal) {
    // The threadsafe style re-runs the test binary for the death test instead of forking a process
    // that may already hold threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(LoadLibraryOrDie({"/nonexistent/libnothing.so"}), ::testing::ExitedWithCode(1),
                "无法载入函数库");
}

// dlopen(nullptr) returns the program itself, which has no symbol of this name, so binding must
// fail through the handler and exit with code 1.
TEST(BinderDeathTest, AMissingCallIsFatalThroughTheInstalledHandler) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            SetFatalHandler(&ShoutingHandler);
            void* self = dlopen(nullptr, RTLD_NOW);
            BindOrDie(self, "NoSuchInternetCall", "libkestrix-inet.so");
        },
        ::testing::ExitedWithCode(1), "HANDLED: .*NoSuchInternetCall");
}

}  // namespace
