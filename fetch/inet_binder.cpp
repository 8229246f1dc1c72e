/*
 * Finds, loads and binds the internet-layer shared library at run time, and ends the program with
 * a message when it cannot. Candidates are tried in order: the program's folder, its
 * ../lib/kestrix, then the bare name for the loader's own search. The library is opened on the
 * first bind and kept for every later one.
 */
#include "fetch/inet_binder.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>

#include "common/fatal.h"

namespace {

Text ProgramFolder() {
    char path[PATH_MAX];
    // readlink adds no zero byte, so the returned length delimits the path; for example
    // "/opt/app/bin/prog" yields "/opt/app/bin/".
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return Text();
    const Text program(path, static_cast<size_t>(length));
    return program.substr(0, program.rfind('/') + 1);
}

Text LastLoaderError() {
    const char* error = dlerror();
    return error ? Text(error) : Text();
}

}  // namespace

std::vector<Text> InetLibraryCandidates() {
    std::vector<Text> candidates;
    const Text folder = ProgramFolder();
    if (!folder.empty()) {
        candidates.push_back(folder + kInetLibraryName);
        candidates.push_back(folder + "../lib/kestrix/" + kInetLibraryName);
    }
    candidates.push_back(kInetLibraryName);
    return candidates;
}

void* LoadLibraryOrDie(const std::vector<Text>& candidates) {
    Text errors;
    for (const Text& candidate : candidates) {
        if (void* library = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL)) return library;
        errors += '\n';
        errors += LastLoaderError();
    }
    Fatal("无法载入函数库 " + (candidates.empty() ? Text() : candidates.back()) + errors);
}

void* BindOrDie(void* library, const char* name, const Text& libraryName) {
    // Clears any stale loader error first.
    dlerror();
    if (void* address = dlsym(library, name)) return address;
    Fatal("函数库 " + libraryName + " 中找不到函数 " + name);
}

void* BindInetFunction(const char* name) {
    static void* const library = LoadLibraryOrDie(InetLibraryCandidates());
    return BindOrDie(library, name, kInetLibraryName);
}
