// Starting runs from the window: the environment a run gets in the real
// program, and the detached thread each press of the start button makes.
#pragma once

#include "harvest/run_environment.h"

class MainWindow;

// The real environment of a run started from `window`: the address is read
// from 输入框 and the entries go to 输出框, both on the window's thread; the
// options, the local clock, the real probe and the real fetch, and the run
// folders go to RunsFolder(). The window must outlive the run (the program
// ends the moment the window is closed).
RunEnvironment WindowRunEnvironment(MainWindow& window);

// Runs AnalysisThread on a new thread of its own with its own copy of `env`
// and returns at once. Nothing waits for the run; a thread that cannot be
// started is not reported.
void StartRun(const RunEnvironment& env);
