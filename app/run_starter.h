// Starting runs from the window: the environment a run gets in the real
// program, and the detached thread each press of the start button makes.
#pragma once

#include "harvest/run_environment.h"

#include <QByteArray>
#include <QString>

#include <filesystem>

class MainWindow;

// Where the run folders go: `programFolder` when files can be written
// there, else `picturesFolder`/Kestrix (made when missing), so a program
// installed in a system folder still works for a normal user. Empty, and
// nothing made, when neither will do (no Pictures folder is known).
std::filesystem::path RunsFolder(const QString& programFolder, const QString& picturesFolder);
// The same for this process: the folder of the program file, else the
// user's Pictures folder.
std::filesystem::path RunsFolder();

// The user's Pictures folder, from `homeVariable` (the value of HOME) when
// it is not empty, else from `passwordHome` (the user's home folder in the
// password database). Empty when neither gives a home folder other than the
// file-system root.
QString PicturesFolder(const QByteArray& homeVariable, const QByteArray& passwordHome);
// The same for this process and its user.
QString PicturesFolder();

// The real environment of a run started from `window`: the address is read
// from 输入框 and the entries go to 输出框, both on the window's thread; the
// options, the local clock, the real probe and the real fetch. The window
// must outlive the run (the program ends the moment the window is closed).
RunEnvironment WindowRunEnvironment(MainWindow& window);

// Runs AnalysisThread on a new thread of its own with its own copy of `env`
// and returns at once. Nothing waits for the run; a thread that cannot be
// started is not reported.
void StartRun(const RunEnvironment& env);
