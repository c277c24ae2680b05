#pragma once
// Schema-driven helpers for the message tests: fill every field of a message
// and compare two messages field by field, whatever their classes.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <utility>

#include "platform/message/ApiMessages.h"
#include "platform/message/AppMessages.h"
#include "platform/message/CommonMessages.h"
#include "platform/message/JobManagerMessages.h"
#include "platform/message/NXInstallManagerMessages.h"
#include "platform/message/NxEntitiesMessages.h"
#include "platform/message/WorkflowMessages.h"

namespace msgtest {

using FieldSet = std::set<std::pair<std::uint32_t, std::uint32_t>>;

// Every class of the built-in namespaces.
inline std::vector<const CNClassDef*> allClasses()
{
#define MSGTEST_CLASS(NS, Name, number, id) &NS::Name::classDef(),
    return {NX_CLASSES_NXInstallManager(MSGTEST_CLASS) NX_CLASSES_App(MSGTEST_CLASS)
                NX_CLASSES_NxEntities(MSGTEST_CLASS) NX_CLASSES_Common(MSGTEST_CLASS) NX_CLASSES_Api(MSGTEST_CLASS)
                    NX_CLASSES_JobManager(MSGTEST_CLASS) NX_CLASSES_Workflow(MSGTEST_CLASS)};
#undef MSGTEST_CLASS
}

inline CNFieldKey keyOf(const CNClassDef& cls, const CNFieldDef& field)
{
    return {cls.id, field.id};
}

// Texts that need escaping, line ends, tabs and non-ASCII characters.
inline std::string textValue(int seed, const CNFieldDef& field)
{
    return std::string(field.name) + "-" + std::to_string(seed) + " a&b <c> \"d\" 'e'\n\tf\xC3\xBC";
}

// Sets every field of `message` and, recursively, of its records and of two
// items of each list. `touched` collects the (class id, field id) pairs set.
// A class that nests itself (an operation's sub-operations) is filled two
// levels deep: below that its own records and lists stay absent.
inline void fillEveryField(CNMessageBase& message, int seed, FieldSet* touched = nullptr, int selfDepth = 0)
{
    const CNClassDef& cls = message.messageClass();
    for (int i = 0; i < cls.fieldCount; ++i) {
        const CNFieldDef& field = cls.fields[i];
        CNFieldKey key = keyOf(cls, field);
        const bool self = field.child && field.child().id == cls.id;
        if (self && selfDepth >= 1)
            continue;
        const int childDepth = self ? selfDepth + 1 : 0;
        if (touched)
            touched->emplace(cls.id, field.id);
        switch (field.kind) {
        case CNFieldKind::Int64:
            // 32-bit ids get values that read back unchanged; others need 64 bits.
            message.setint64(key, field.isId32() ? -seed * 100 - field.number
                                                 : (std::int64_t(1) << 40) * seed + field.number);
            break;
        case CNFieldKind::Text:
            message.setstring(key, textValue(seed, field));
            break;
        case CNFieldKind::Password: {
            bstring password;
            password = "stored&<\"form" + std::to_string(seed);
            message.setpstringobject(key, password);
            break;
        }
        case CNFieldKind::Record:
            fillEveryField(*message.getObjectAccessor(key, true), seed + 1, touched, childDepth);
            break;
        case CNFieldKind::RecordList: {
            CNMessageList* list = message.getlistobject(key, true);
            fillEveryField(list->append(), seed + 1, touched, childDepth);
            fillEveryField(list->append(), seed + 2, touched, childDepth);
            break;
        }
        case CNFieldKind::TextList:
            *message.getliststring(key, true) = {"", " a b ", "x&y<z>\n" + std::to_string(seed)};
            break;
        }
    }
}

// Same class and, field by field, the same presence and values; the first
// difference is named by its path.
inline testing::AssertionResult sameContent(const CNMessageBase& a, const CNMessageBase& b,
                                            const std::string& path = "")
{
    const CNClassDef& cls = a.messageClass();
    std::string here = path.empty() ? cls.xmlName : path;
    if (a.getTagID() != b.getTagID())
        return testing::AssertionFailure() << here << ": classes differ";
    for (int i = 0; i < cls.fieldCount; ++i) {
        const CNFieldDef& field = cls.fields[i];
        CNFieldKey key = keyOf(cls, field);
        std::string at = here + "." + field.name;
        if (a.isSet(key) != b.isSet(key))
            return testing::AssertionFailure() << at << ": present in one only";
        if (!a.isSet(key))
            continue;
        switch (field.kind) {
        case CNFieldKind::Int64:
            if (a.getint64(key) != b.getint64(key))
                return testing::AssertionFailure() << at << ": " << a.getint64(key) << " vs " << b.getint64(key);
            break;
        case CNFieldKind::Text:
            if (a.getstring(key) != b.getstring(key))
                return testing::AssertionFailure()
                       << at << ": '" << a.getstring(key) << "' vs '" << b.getstring(key) << "'";
            break;
        case CNFieldKind::Password:
            if (!(a.getpstringobject(key) == b.getpstringobject(key)))
                return testing::AssertionFailure() << at << ": passwords differ";
            break;
        case CNFieldKind::Record: {
            auto result = sameContent(*a.getObjectAccessor(key), *b.getObjectAccessor(key), at);
            if (!result)
                return result;
            break;
        }
        case CNFieldKind::RecordList: {
            const CNMessageList& la = *a.getlistobject(key);
            const CNMessageList& lb = *b.getlistobject(key);
            if (la.size() != lb.size())
                return testing::AssertionFailure() << at << ": " << la.size() << " vs " << lb.size() << " items";
            for (std::size_t n = 0; n < la.size(); ++n) {
                auto result = sameContent(la[n], lb[n], at + "[" + std::to_string(n) + "]");
                if (!result)
                    return result;
            }
            break;
        }
        case CNFieldKind::TextList:
            if (*a.getliststring(key) != *b.getliststring(key))
                return testing::AssertionFailure() << at << ": text lists differ";
            break;
        }
    }
    return testing::AssertionSuccess();
}

inline std::string toXml(const CNMessageBase& message, CNEncodeOptions options = {})
{
    std::string text;
    EXPECT_EQ(message.serialize(text, options), CN_CODEC_OK);
    return text;
}

// `levels` elements named `element`, each inside the one before, empty.
inline std::string nested(const char* element, int levels)
{
    std::string text;
    for (int i = 0; i < levels; ++i)
        text += std::string("<") + element + ">";
    for (int i = 0; i < levels; ++i)
        text += std::string("</") + element + ">";
    return text;
}

} // namespace msgtest
