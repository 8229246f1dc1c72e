/*
 * Turns kestrix-get's command line into CliOptions, or into the first error met, and supplies the
 * help and version texts. ParseOptions walks the arguments once, from left to right. Plain words
 * become URLs and options set fields of parsed.options. The first bad option stops the walk with
 * parsed.error set, and the fields set before it stay set. Later options overwrite earlier ones,
 * so "--probe U --no-probe" ends with probeOn false.
 */
#include "cli/options.h"

#include <cmath>
#include <cstdlib>

namespace {

// A positive number of seconds, fractions allowed; false for anything else.
bool ParseSeconds(const std::string& text, double& seconds) {
    if (text.empty()) return false;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // Trailing text, infinity, NaN, zero and negatives are all refused. For example, "1.5" gives
    // 1.5 seconds, while "1.5s", "inf" and "0" give false and leave `seconds` as it was.
    if (*end != '\0' || !std::isfinite(value) || value <= 0) return false;
    seconds = value;
    return true;
}

}  // namespace

ParsedOptions ParseOptions(const std::vector<std::string>& args) {
    ParsedOptions parsed;
    CliOptions& o = parsed.options;
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        // Everything after "--", an empty argument and a lone "-" count as addresses, so an
        // address that begins with '-' can still be given after "--".
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            o.urls.push_back(arg);
            continue;
        }
        // --name=value is the same as --name value.
        std::string inlineValue;
        bool hasInline = false;
        // Only long options split at the first '='. So "--timeout=2.5" becomes "--timeout" with
        // the value "2.5", while "-d=x" stays whole and is reported as an unknown option.
        if (arg.rfind("--", 0) == 0) {
            const size_t eq = arg.find('=');
            if (eq != std::string::npos) {
                inlineValue = arg.substr(eq + 1);
                arg.resize(eq);
                hasInline = true;
            }
        }
        const bool takesValue = arg == "-d" || arg == "--probe" || arg == "--timeout" || arg == "--proxy";
        if (hasInline && !takesValue) {
            parsed.error = "option " + arg + " takes no value";
            return parsed;
        }
        std::string value;
        if (takesValue) {
            if (hasInline) {
                value = inlineValue;
            } else if (i + 1 < args.size()) {
                value = args[++i];
            } else {
                parsed.error = "option " + arg + " needs a value";
                return parsed;
            }
        }

        if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "-d") {
            if (value.empty()) {
                parsed.error = "option -d needs a folder";
                return parsed;
            }
            o.runsFolder = value;
        } else if (arg == "--no-filter") {
            o.filter = false;
        } else if (arg == "--compat") {
            o.compat = true;
        } else if (arg == "--probe") {
            if (value.empty()) {
                parsed.error = "option --probe needs an address";
                return parsed;
            }
            o.probe = value;
            o.probeOn = true;
        } else if (arg == "--no-probe") {
            o.probeOn = false;
        } else if (arg == "--timeout") {
            // On failure o.timeoutSeconds keeps its earlier value. The message quotes the text as
            // given, so "--timeout=" shows ''.
            if (!ParseSeconds(value, o.timeoutSeconds)) {
                parsed.error = "option --timeout needs a number of seconds above 0, not '" + value + "'";
                return parsed;
            }
        } else if (arg == "--proxy") {
            if (value.empty()) {
                parsed.error = "option --proxy needs an address";
                return parsed;
            }
            o.proxy = value;
        } else if (arg == "--no-render") {
            o.render = false;
        } else if (arg == "--no-picture-pass") {
            o.picturePass = false;
        } else if (arg == "-q" || arg == "--quiet") {
            o.quiet = true;
        } else if (arg == "-h" || arg == "--help") {
            // Help and version do not stop the walk: a bad option after them still sets the error,
            // and main reports that error before it looks at help.
            o.help = true;
        } else if (arg == "--version") {
            o.version = true;
        } else {
            parsed.error = "unknown option '" + arg + "'";
            return parsed;
        }
    }
    // With --help or --version no address is needed. Otherwise an empty address list is an error,
    // even when every option given was valid.
    if (!o.help && !o.version && o.urls.empty()) parsed.error = "no address given";
    return parsed;
}

Text UsageText() {
    return "Usage: kestrix-get [options] URL...\n"
           "Saves the pictures each page links to, one run per URL, into a new\n"
           "folder named after the moment the run started.\n"
           "\n"
           "  -d DIR           put the run folders in DIR (default: the current folder)\n"
           "  --no-filter      keep files under 200 KB too\n"
           "  --compat         apply no link filter and keep files that look like web pages\n"
           "  --probe URL      check the network by fetching URL first\n"
           "  --no-probe       skip the network check\n"
           "  --timeout SECS   time limit of each fetch (default 90)\n"
           "  --proxy URL      fetch through this proxy (default: the proxy environment\n"
           "                   variables http_proxy, https_proxy, all_proxy, no_proxy)\n"
           "  --no-render      harvest the page's source alone, without a headless browser\n"
           "  --no-picture-pass\n"
           "                   take the quoted links alone: no search of the page (and\n"
           "                   of what the browser shows) for the pictures named otherwise\n"
           "  -q, --quiet      print only the summary of each run\n"
           "  -h, --help       show this help\n"
           "  --version        show the version\n"
           "\n"
           "The run log goes to standard output, one entry a line; a summary of each\n"
           "run goes to standard error. Exit status: 0 when every run completed and\n"
           "saved every file it kept, 1 when any ended early or could not save a\n"
           "file, 2 for a bad command line.\n";
}

// KESTRIX_VERSION must expand to a string literal, since it is joined to the literals around it at
// compile time.
Text VersionText() { return "kestrix-get " KESTRIX_VERSION "\n"; }
