// The command line of kestrix-get.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/text.h"

struct CliOptions {
    std::filesystem::path runsFolder = ".";
    bool filter = true;
    bool compat = false;
    // Empty with probeOn: the built-in probe address.
    Text probe;
    bool probeOn = true;
    double timeoutSeconds = 90;
    // The proxy of every fetch of the run, as curl takes it (such as
    // http://host:3128); empty: the proxy environment variables decide.
    Text proxy;
    // Also harvest the page as a headless browser shows it, when one is installed.
    bool render = true;
    // After the quoted links, the picture pass (harvest/picture_pass.h).
    bool picturePass = true;
    bool quiet = false;
    bool help = false;
    bool version = false;
    std::vector<Text> urls;
};

struct ParsedOptions {
    CliOptions options;
    // Why the command line is unusable; empty when it is fine.
    Text error;
};

// Parses the arguments after the program name. --help and --version need
// no address; everything else needs at least one.
ParsedOptions ParseOptions(const std::vector<std::string>& args);

Text UsageText();
Text VersionText();
