// The run log: the text of 输出框, to which every run adds its entries.
//
// An entry is "\r\n*" followed by the message. In the box a "\r\n" is a line
// break (the box keeps paragraphs, and reads back with "\n" between them), so
// every entry starts a new line with an asterisk and the first line of the
// log stays empty; a message holding "\r\n" goes on over further lines.
#pragma once

#include "common/text.h"

#include <QPlainTextEdit>

#include <functional>

// Appends one entry at the end of `box`, whatever the caret or selection,
// scrolls to it and records no undo step. A message longer than 64 KiB
// (far longer than any link) shows its first and last 1024 bytes with its
// length between them: "……（此条共N字节，中间M字节未显示）……".
// Callable from any thread. On the box's thread the entry is in the box when
// the call returns; another thread's call returns at once, and its entries
// follow on the box's thread in the order they were logged, whole entries
// only, so entries of two threads never mix: several in one piece, about
// 64 KiB of text in each turn of the event loop at most, so the window
// keeps answering however fast they come.
void LogLine(QPlainTextEdit& box, const Text& message);

// LogLine bound to `box`, for code that knows nothing of the window, such
// as a run on a thread of its own. It may outlive the box: once the box is
// destroyed, its entries go nowhere.
std::function<void(const Text&)> LogLineTo(QPlainTextEdit& box);
