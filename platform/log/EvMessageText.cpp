// The stored forms of a message with arguments: its catalogue text, and its
// arguments as a JSON array.
#include "platform/log/EvMessageText.h"

#include <cstdio>

#include "platform/log/EvLocText.h"

namespace {

// Room for a formatted text.
constexpr std::size_t kTextSize = 4096;

void appendJsonText(std::string& out, const std::string& text)
{
    out += '"';
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
}

} // namespace

std::string EvArgumentsJson(const std::vector<ArgumentInfo::Argument>& arguments)
{
    std::string out = "[";
    for (const auto& argument : arguments) {
        // Past the opening bracket, at least one element is written, since even an empty text adds
        // its two quotes. 5 and "a" give [5,"a"]; no arguments give [].
        if (out.size() > 1)
            out += ',';
        if (argument.type == EV_ARG_INT64)
            out += std::to_string(argument.number);
        else
            appendJsonText(out, argument.text);
    }
    return out + "]";
}

std::string EvMessageText(int messageId, unsigned long long localeId,
                          const std::vector<ArgumentInfo::Argument>& arguments)
{
    // The entries for texts point into `arguments` and do not copy them.
    std::vector<EvLocArg> list;
    list.reserve(arguments.size());
    for (const auto& argument : arguments) {
        if (argument.type == EV_ARG_INT64)
            list.emplace_back(static_cast<long long>(argument.number));
        else
            list.emplace_back(argument.text);
    }
    char buffer[kTextSize];
    // The cast to unsigned int keeps a negative id from widening to 64 bits. The result is
    // ignored: an unknown id or a cut still leaves a terminated text.
    EvFormatLocText(static_cast<unsigned int>(messageId), buffer, sizeof buffer, static_cast<unsigned long>(localeId),
                    list.data(), list.size());
    return buffer;
}
