// Why a fetch brought nothing, in libcurl's words, as the internet layer
// tells it. Shared by the fetches and the run that reports them.
#pragma once

#include <utility>

#include "common/text.h"

struct FetchFailure {
    // What exactly happened: "Failed to connect to 127.0.0.1 port 9 after
    // 0 ms: Couldn't connect to server". Empty: the fetch did not fail.
    Text reason = Text();
    // The text of its kind, the same for every failure of that kind
    // ("Couldn't connect to server"): what failures are counted by.
    Text kind = Text();

    bool failed() const { return !reason.empty(); }
};

// The reasons the fetch gives itself, worded as libcurl words its own.
inline constexpr const char* kTimeLimitKind = "Timeout was reached";
inline constexpr const char* kRefusedAddressKind = "URL using bad/illegal format or missing URL";

// What a fetch brought: its body, empty when it failed, and then why. A
// body alone converts to a fetch that tells no reason.
struct Fetched {
    Fetched(Bytes fetchedBody = Bytes(), FetchFailure why = FetchFailure())
        : body(std::move(fetchedBody)), failure(std::move(why)) {}
    Bytes body;
    FetchFailure failure;
};
