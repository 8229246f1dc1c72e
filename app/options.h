// The two options. The window's thread writes them (once when the window is
// created, then at every toggle); runs read them on their own threads at each
// test that uses them, so each is one atomic value and needs no lock.
#pragma once

#include <atomic>

// 1: files smaller than 200 KB are deleted ("过滤小于200KB的资源").
extern std::atomic<int> FilterOn;
// 1: links are not filtered by their form and web pages are kept too
// ("保留更多资源以提高兼容性").
extern std::atomic<int> CompatOn;
