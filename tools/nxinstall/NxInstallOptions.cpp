// The options of a command, read with getopt_long by the table of options.
#include <getopt.h>

#include <charconv>
#include <string>
#include <vector>

#include "tools/nxinstall/NxInstallTool.h"

namespace NxInstallTool {

bool parseNumber(const std::string& text, unsigned long max, unsigned long& value)
{
    // from_chars accepts neither leading blanks nor a sign for an unsigned type, and reports a
    // number too large for the type as an error.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be the number: "12s" stops at the "s" and fails. Zero fails too. `value`
    // may have been changed even when the result is false, so callers use it only after true.
    return !text.empty() && ec == std::errc() && end == text.data() + text.size() && value > 0 && value <= max;
}

// Reads the arguments after the command; empty on success, else what is
// wrong. --help and --version are noted, whatever else is wrong.
std::string parseOptions(int argc, char** argv, const CommandDef& command, Options& options)
{
    std::vector<option> table;
    for (const OptionDef& def : kOptions)
        table.push_back({def.name, def.value ? required_argument : no_argument, nullptr, def.id});
    // getopt_long finds the end of the table by this entry of zeros.
    table.push_back({nullptr, 0, nullptr, 0});

    // getopt_long reads argv[1..]: the command stands in argv[0]'s place.
    std::vector<char*> arguments(argv + 1, argv + argc);
    arguments.push_back(nullptr);
    const int count = argc - 1;
    std::string problem;
    // getopt_long prints nothing itself; the messages are made below, so that a usage error stays
    // one line.
    opterr = 0;
    optind = 1;
    for (;;) {
        // The leading ":" makes a missing value come back as ':' and not as '?', which tells the
        // two errors apart.
        const int id = getopt_long(count, arguments.data(), ":h", table.data(), nullptr);
        if (id == -1)
            break;
        // The option that getopt_long stopped at: a known one by its id, else
        // as it was written.
        const OptionDef* known = findOption(optopt);
        // `optopt` is 0 for an unknown long option, so its text is taken from the argument just
        // passed. After an option that was read without error `optopt` says nothing new, and
        // `given` is used only in the error cases.
        const std::string given = known         ? std::string("--") + known->name
                                  : optopt != 0 ? std::string("-") + static_cast<char>(optopt)
                                                : std::string(arguments[static_cast<std::size_t>(optind - 1)]);
        const OptionDef* def = findOption(id);
        std::string wrong;
        if (id == ':')
            wrong = given + " needs a value";
        else if (id == '?' && known)
            wrong = given + " takes no value";
        else if (id == '?' || !def)
            wrong = "unknown option '" + given.substr(0, given.find('=')) + "'";
        else if ((def->commands & command.command) == 0)
            wrong = std::string("--") + def->name + " is not an option of " + command.name;
        else if (id == kOptHelp)
            options.help = true;
        else if (id == kOptVersion)
            options.version = true;
        else if (options.has(static_cast<OptionId>(id)))
            wrong = std::string("--") + def->name + " is given twice";
        else
            options.values[id] = optarg ? optarg : "";
        // The first problem is the one reported, but the loop goes on, so that a --help or
        // --version further along is still noted.
        if (problem.empty())
            problem = wrong;
    }
    for (int i = optind; i < count; ++i)
        options.operands.push_back(arguments[static_cast<std::size_t>(i)]);
    if (!problem.empty())
        return problem;

    if (options.operands.size() != 1)
        return std::string(command.name) + " takes one " + command.operand;
    if (options.has(kOptServer) && options.has(kOptSocket))
        return "give either --server HOST:PORT or --socket PATH, not both";
    unsigned long seconds = 0;
    if (options.has(kOptTimeout)) {
        if (!parseNumber(options.value(kOptTimeout), 1000000, seconds))
            return "--timeout takes a number of seconds from 1 to 1000000, not '" + options.value(kOptTimeout) + "'";
        options.timeoutSeconds = static_cast<unsigned>(seconds);
    }
    // These numbers are only checked here and the result is dropped; query() converts the text
    // again and relies on this check.
    for (OptionId numeric : {kOptRelease, kOptAppType})
        if (options.has(numeric) && !parseNumber(options.value(numeric), 0xffffffffUL, seconds))
            return std::string("--") + findOption(numeric)->name + " takes a positive number, not '" +
                   options.value(numeric) + "'";
    // The two bools add up to 0, 1 or 2. With --user exactly one secret file must be given,
    // without it none; presentCredentials counts on this when it picks the token file or else the
    // password file.
    const int secrets = options.has(kOptPasswordFile) + options.has(kOptTokenFile);
    if (options.has(kOptUser) ? secrets != 1 : secrets != 0)
        return "--user goes with either --password-file or --token-file";
    return {};
}

} // namespace NxInstallTool
