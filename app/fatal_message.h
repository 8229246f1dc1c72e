// The window program's way of telling a fatal condition: a message box.
#pragma once

#include "common/text.h"

// Shows `message` in a message box on the window's thread and returns when
// the user has closed it; callable from any thread. The caller ends the
// program afterwards.
void ShowFatalMessage(const Text& message);
