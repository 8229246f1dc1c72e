// Where a streamed body goes, piece by piece as it arrives: the fetch calls
// it and a run's download hands it in, so both take the same type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

// Takes the next piece of a body; false stops the download.
using BodySink = std::function<bool(const std::uint8_t* data, size_t size)>;
