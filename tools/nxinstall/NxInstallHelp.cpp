// The help of nxinstall, made from its tables, and the line of a usage error.
#include <cstdio>
#include <string>
#include <utility>

#include "tools/nxinstall/NxInstallTool.h"

namespace NxInstallTool {
namespace {

// `text` broken into lines of at most `width` columns, each but the first
// indented by `indent` columns.
std::string wrap(const std::string& text, std::size_t indent, std::size_t width = 79)
{
    std::string out;
    // The caller has already filled `indent` columns of the first line, so counting starts there.
    // While `column` equals `indent`, the current line holds no word yet, and both tests below
    // rely on that.
    std::size_t column = indent;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find(' ', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string word = text.substr(at, end - at);
        // The 1 is the space before the word. With width 79, a word of 9 letters at column 69
        // still fits (69 + 1 + 9 = 79) and one of 10 goes to the next line. A word longer than a
        // whole line is put on a line of its own and runs over, since the first word of a line is
        // not broken off.
        if (column > indent && column + 1 + word.size() > width) {
            out += "\n" + std::string(indent, ' ');
            column = indent;
        } else if (column > indent) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        // Steps over the space. After the last word this is one past the size of the text, which
        // ends the loop.
        at = end + 1;
    }
    // The line end is added even for an empty text, so callers add a further "\n" only where they
    // want a blank line.
    return out + "\n";
}

// A line of a two-column list: `left` in a column of `width`, then the
// wrapped `right`.
std::string item(const std::string& left, const std::string& right, std::size_t width = 30)
{
    std::string line = "  " + left;
    // At least one space must part the columns. With width 30, a `left` of 27 characters gives a
    // line of 29 and one space of padding; one of 28 stays alone on its line and `right` starts
    // below it. The test also keeps the subtraction in the other branch from going below zero.
    if (line.size() + 1 > width)
        line += "\n" + std::string(width, ' ');
    else
        line += std::string(width - line.size(), ' ');
    // The column width is the indent of the wrapped text, so its further lines stand under the
    // first.
    return line + wrap(right, width);
}

std::string optionLabel(const OptionDef& option)
{
    std::string label = std::string("--") + option.name;
    // A null `value` marks an option without an argument; parseOptions makes the same test when it
    // builds the getopt table.
    if (option.value)
        label += std::string(" ") + option.value;
    return label;
}

// The options of the commands in `commands`.
std::string optionsHelp(unsigned commands)
{
    std::string out;
    // `commands` is a set of bits: the bit of one command for its own help, or kEveryCommand for
    // the full usage.
    for (const OptionDef& option : kOptions) {
        if ((option.commands & commands) == 0)
            continue;
        std::string help = option.help;
        // The commands are listed in brackets only in the full usage, and only for an option that
        // some command does not take. The help of a single command needs no such list.
        if (commands == kEveryCommand && option.commands != kEveryCommand) {
            std::string which;
            for (const CommandDef& command : kCommands)
                if (option.commands & command.command)
                    which += std::string(which.empty() ? "" : ", ") + command.name;
            help += " [" + which + "]";
        }
        out += item(optionLabel(option), help);
    }
    return out;
}

std::string queryKindsHelp()
{
    std::string out;
    for (const QueryKind& kind : queryKinds()) {
        std::string label = kind.name;
        // The options a kind needs stand bare, those it may take in brackets. findOption's result
        // is used unchecked, so an id in the table of kinds must also be in kOptions.
        for (OptionId id : kind.needs)
            label += " " + optionLabel(*findOption(id));
        for (OptionId id : kind.takes)
            label += " [" + optionLabel(*findOption(id)) + "]";
        out += item(label, kind.help, 44);
    }
    return out;
}

// The exit codes and what each means.
constexpr std::pair<int, const char*> kExitCodes[] = {
    {kExitOk, "success: the answer reports no failure (check: the file is a valid request)"},
    {kExitBadInput, "a bad file, or an answer that reports a failure"},
    {kExitUsage, "wrong usage"},
    {kExitNoResponse, "no answer came: cannot connect, the service is not verified, time-out, or the session ended "
                      "before a whole answer"},
    {kExitUnreadableAnswer, "an answer came that cannot be read: malformed, over the receive limit, or a message "
                            "of another kind than the one asked for"},
};

// The table of the common operations, and what "the client" and "a user"
// present.
std::string operationsHelp()
{
    std::string out = "  operationType  requestType  what: who may send it over TCP (example)\n";
    for (const OperationDef& op : kOperations) {
        std::string help = std::string(op.what) + ": " + op.who;
        // An operation without an example has an empty string here, not null, as the first
        // character is read unchecked.
        if (op.example[0])
            help += std::string(" (") + op.example + ")";
        std::string label = std::to_string(op.operationType);
        // Pads the number to 15 columns, the 13 of the heading "operationType" and two spaces. The
        // number must not be longer than 15 digits, or the subtraction would wrap around. With the
        // two spaces that item() puts in front, the third column begins at 30, under "what" in the
        // heading.
        label += std::string(15 - label.size(), ' ') + op.requestType;
        out += item(label, help, 30);
    }
    out += "\n  " + wrap("The client presents its credential in the password attribute of <client>: the password "
                         "its installer chose, after {NXPLAIN}, or the stored form {NXPW3}... that the answer to "
                         "the registration carries. A user logs in with --user and --password-file, or with the "
                         "login block <clientAuthentication><userAccount userName=\"NAME\" "
                         "password=\"{NXPLAIN}...\"/></clientAuthentication>. On the local socket operators may "
                         "send every operation. The example requests are in data/examples/ (installed: "
                         "share/nxinstallmgr/examples/).",
                         2);
    return out;
}

} // namespace

std::string commandHelp(const CommandDef& command)
{
    std::string out = std::string("usage: nxinstall ") + command.name + " " + command.operand;
    if (command.command & kConnecting)
        out += " [--server HOST:PORT [--ca-file FILE] | --socket PATH] [OPTIONS]";
    // wrap() has ended its last line already, so the "\n" before "options:" makes a blank line.
    out += "\n\n" + wrap(command.help, 0) + "\noptions:\n" + optionsHelp(command.command);
    if (command.command == kQuery)
        out += "\nkinds:\n" + queryKindsHelp();
    if (command.command == kSend)
        out += "\noperations:\n" + operationsHelp();
    return out;
}

std::string usageText()
{
    std::string out = "usage: nxinstall COMMAND OPERAND [OPTIONS]\n\ncommands:\n";
    for (const CommandDef& command : kCommands)
        out += item(std::string(command.name) + " " + command.operand, command.help, 16);
    out += "\noptions:\n" + optionsHelp(kEveryCommand);
    out += "\nquery kinds:\n" + queryKindsHelp();
    out += "\n" + wrap("'nxinstall COMMAND --help' prints the help of one command. Every failure is one line on "
                       "stderr.",
                       0);
    out += "\nexit codes:\n";
    // Printed in the order of kExitCodes; a new exit code needs its own entry there to be shown.
    for (const auto& [code, meaning] : kExitCodes)
        out += item(std::to_string(code), meaning, 6);
    return out;
}

// A usage error: one line and where the help is.
int usageFailure(const std::string& problem, const CommandDef* command)
{
    // Without a command the hint is 'nxinstall --help', with one it is, say, 'nxinstall query
    // --help'. The temporary string lives until fprintf returns, so its c_str() stays valid for
    // the call.
    std::fprintf(stderr, "nxinstall: %s (see 'nxinstall %s--help')\n", problem.c_str(),
                 command ? (std::string(command->name) + " ").c_str() : "");
    return kExitUsage;
}

} // namespace NxInstallTool
