// nxhubd's options with their help beside them, the text of --help and the
// usage errors (NXHubOptions.h).
#include "host/nxhubd/NXHubOptions.h"

#include <algorithm>
#include <cstdio>

#include "host/nxhubd/NXHubStart.h"

namespace {

// The options, with their help beside them.
constexpr struct {
    // Without the leading dashes: getopt_long matches the bare name, and NXHubUsageText puts the
    // "--" in front.
    const char* name;
    // Null for an option that takes no argument. The same field decides between required_argument
    // and no_argument and supplies the placeholder shown in the help, so parsing and help cannot
    // disagree.
    const char* value;
    NXHubOptionId id;
    const char* help;
} kOptions[] = {
    {"config", "FILE", kOptConfig, "the configuration (default var/hub.conf)"},
    {"init", nullptr, kOptInit,
     "make a new domain where none is (no domain key): FILE is written with its defaults when it does not exist; "
     "where a domain is, start it as without --init"},
    {"check", nullptr, kOptCheck,
     "read the configuration and the domain (read-only) and say what was found or what is wrong; exit 0 when a "
     "start would serve, 1 when not; starts and writes nothing (a domain being served is said, not an error)"},
    {"store-secret", nullptr, kOptStoreSecret,
     "read a secret (a password) on stdin and print its stored form under the domain key of FILE, for a secret "
     "setting of the configuration such as pAdminPassword; serves nothing"},
    {"help", nullptr, kOptHelp, "print this text and exit (also -h)"},
    {"version", nullptr, kOptVersion, "print the version and exit"},
};

} // namespace

std::vector<option> NXHubGetoptTable()
{
    std::vector<option> table;
    // Each row keeps a pointer to a string literal of kOptions, not a copy, so the names stay
    // valid however long the table lives.
    for (const auto& def : kOptions)
        table.push_back({def.name, def.value ? required_argument : no_argument, nullptr, def.id});
    // getopt_long finds the end of the table by this row; without it the scan would run past the
    // vector.
    table.push_back({nullptr, 0, nullptr, 0});
    return table;
}

std::string NXHubUsageText()
{
    std::string out = "usage: nxhubd [--config FILE] [--init]\n"
                      "       nxhubd [--config FILE] --check\n"
                      "       nxhubd [--config FILE] --store-secret < SECRET\n"
                      "\n"
                      "Serves the install manager on the TCP address and the local socket of its\n"
                      "configuration until SIGTERM or SIGINT; SIGHUP reopens the log files. A first\n"
                      "start with --init writes the configuration with its defaults, and the domain\n"
                      "database, the domain key and the log and run directories beside it.\n"
                      "\n";
    for (const auto& option : kOptions) {
        std::string label = std::string("  --") + option.name + (option.value ? std::string(" ") + option.value : "");
        // The help starts in column 18, or one blank after a longer label: "  --init" (8
        // characters) and "  --config FILE" (15) are both padded to 18, while a label of 20 would
        // become 21.
        label.resize(std::max<std::size_t>(label.size() + 1, 18), ' ');
        // The help, wrapped below its column.
        std::string line = label;
        std::size_t at = 0;
        const std::string help = option.help;
        while (at < help.size()) {
            std::size_t end = help.find(' ', at);
            if (end == std::string::npos)
                end = help.size();
            const std::string word = help.substr(at, end - at);
            // A line longer than its label already holds a word. Only then may it wrap, so a word
            // too wide for the column still gets printed instead of leaving an empty line before
            // it. With 70 characters on the line, a word of 8 fits (79) and one of 9 moves to the
            // next line.
            if (line.size() > label.size() && line.size() + 1 + word.size() > 79) {
                out += line + "\n";
                line = std::string(label.size(), ' ');
            } else if (line.size() > label.size()) {
                line += ' ';
            }
            line += word;
            // Steps over the blank. After the last word, end is help.size(), so this goes one past
            // it and ends the loop.
            at = end + 1;
        }
        out += line + "\n";
    }
    return out + "\nExit codes: 0 stopped by a signal (--check: the configuration is good),\n"
                 "1 cannot start (--check: what is wrong is said), 2 wrong usage.\n";
}

// A usage error: one line and where the help is.
int NXHubUsage(const std::string& complaint)
{
    std::fprintf(stderr, "nxhubd: %s (see 'nxhubd --help')\n", complaint.c_str());
    return kExitUsage;
}
