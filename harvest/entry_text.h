// The wording of the run's log entries: the one place that turns an event
// into the text the window and kestrix-get show.
#pragma once

#include <functional>

#include "common/text.h"
#include "harvest/run_events.h"

// The log entry of an event, as the window and kestrix-get show it.
Text RenderEntry(const RunEvent& event);

// A report that writes each event's entry through `logLine`.
RunReport LogEntriesTo(std::function<void(const Text&)> logLine);

// Text from a page (an address, a path) as an entry shows it: control
// bytes, bytes that are not UTF-8 and the characters that a terminal may
// obey or that hide or reorder text shown escaped (\xHH, \uHHHH).
Text VisibleText(const Text& text);
