// What the window does when the user acts on it: the two options and their
// check boxes, the hint text of 输入框, the focus frames, the links, the exit
// button and the start button. Everything here runs on the window's thread.
#pragma once

#include "app/main_window.h"

#include <QString>

#include <functional>

// The maker's home page, opened with and without a "/" after the host.
inline constexpr char HomePageAddress[] = "http://kestrix.org";
// The photo site's page of popular photos.
inline constexpr char PopularPageAddress[] = "https://500px.com/popular";

// Shows `address` in the user's default web browser; failures are ignored.
void OpenInBrowser(const QString& address);

// Starts a run from the window with the real environment.
void StartWindowRun(MainWindow& window);

// What the handlers do to the world outside the window; tests put their
// own in place of the real ones.
struct WindowActions {
    // Starts one run and returns at once.
    std::function<void(MainWindow&)> startRun = StartWindowRun;
    // Opens an address in the web browser.
    std::function<void(const QString&)> open = OpenInBrowser;
};

// The window's created event: gives the options their start values and the
// check boxes their pictures, then connects every handler.
WindowCreated WindowEvents(WindowActions actions = {});
