#pragma once
// Building requests for the typed-accessor tests, and showing what an
// accessor returned and wrote in one comparable value.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

#include "foundation/NXInstallXmlUtils.h"
#include "tests/unit/platform/message/MessageTestSupport.h"

namespace xmlutilstest {

using namespace NXInstallManager;
using msgtest::toXml;

// Creates each of `records` (child-record fields, outermost first) below
// `from` that is absent, and returns the last.
inline CNMessageBase& make(CNMessageBase& from, const std::vector<CNFieldKey>& records)
{
    CNMessageBase* at = &from;
    for (const CNFieldKey& key : records) {
        at = at->getObjectAccessor(key, true);
        EXPECT_NE(at, nullptr) << "no record field " << key.fieldId << " in " << from.messageClass().name;
        if (!at)
            return from;
    }
    return *at;
}

inline ClientsComposition& addEntry(ClientSetup& request)
{
    return static_cast<ClientsComposition&>(request.getlistobject(ClientSetup::clients, true)->append());
}

// The entry at `index`, looked up without the accessors and without creating
// anything; null when there is none.
inline ClientsComposition* entryAt(ClientSetup* request, std::size_t index)
{
    CNMessageList* clients = request ? request->getlistobject(ClientSetup::clients, false) : nullptr;
    return clients && index < clients->size() ? &clients->item<ClientsComposition>(index) : nullptr;
}

inline void parse(CNMessageBase& message, const std::string& xml)
{
    std::string error;
    ASSERT_EQ(message.unserialize(xml, {}, &error), CN_CODEC_OK) << error << "\n" << xml;
}

// A request read from the XML inside <NXInstallManager_ClientSetup ...>.
inline ClientSetup fromXml(const std::string& attributesAndContent)
{
    ClientSetup r;
    parse(r, "<NXInstallManager_ClientSetup " + attributesAndContent + "</NXInstallManager_ClientSetup>");
    return r;
}

// What an accessor returned and what its outputs hold afterwards.
struct Result {
    long long rc;
    std::string shown;
    bool operator==(const Result&) const = default;
};

inline void PrintTo(const Result& r, std::ostream* os)
{
    *os << "{" << r.rc << ", \"" << r.shown << "\"}";
}

inline std::string show(const std::string& text)
{
    return text;
}
inline std::string show(bool value)
{
    return value ? "true" : "false";
}
inline std::string show(const std::vector<std::string>& items)
{
    std::string text;
    for (const std::string& item : items)
        text += (text.empty() ? "" : ",") + item;
    return "[" + text + "]";
}
inline std::string show(const std::vector<int>& items)
{
    std::string text;
    for (int item : items)
        text += (text.empty() ? "" : ",") + std::to_string(item);
    return "[" + text + "]";
}
template <class T>
requires std::is_arithmetic_v<T> || std::is_enum_v<T> std::string show(T value)
{
    return std::to_string(static_cast<std::conditional_t<std::is_signed_v<T>, long long, unsigned long long>>(value));
}

// The value an output holds before the call, to tell "untouched" apart.
template <class Out>
Out preset()
{
    if constexpr (std::is_same_v<Out, std::string>)
        return "untouched";
    else if constexpr (std::is_same_v<Out, bool>)
        return true;
    else
        return static_cast<Out>(77);
}

// A call of one accessor with one output, as a comparable result.
template <class Arg>
struct Probe {
    std::function<Result(Arg)> call;
    std::string untouched; // the output as it was before the call
};

template <class Out, class Arg = ClientSetup*, class Fn>
Probe<Arg> probe(Fn fn, Out start = preset<Out>())
{
    return {[fn, start](Arg arg) {
                Out out = start;
                long long rc = fn(arg, out);
                return Result{rc, show(out)};
            },
            show(start)};
}

} // namespace xmlutilstest
