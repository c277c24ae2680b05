// The registry of message classes: each namespace's classes checked and
// registered, looked up by id or XML name, and the names of secret fields.
#include "platform/message/CNMessageSchema.h"

#include <map>
#include <mutex>
#include <set>
#include <unordered_map>
#include <vector>

namespace {

struct Registry {
    std::mutex lock;
    std::map<int, const CNNamespaceDef*> namespaces;
    std::unordered_map<std::uint32_t, const CNClassDef*> classes;
    std::set<std::string, std::less<>> secretNames;
};

Registry& registry()
{
    static Registry instance;
    return instance;
}

bool fail(std::string* why, std::string text)
{
    if (why)
        *why = std::move(text);
    return false;
}

} // namespace

bool CNMessageRegistry::validateClass(const CNClassDef& cls, std::string* why)
{
    std::string where = std::string(cls.xmlName ? cls.xmlName : "?");
    if (!cls.nsName || !cls.name || !cls.xmlName || !cls.create)
        return fail(why, where + ": incomplete class entry");
    if ((cls.id >> 24) != cls.ns)
        return fail(why, where + ": class id does not carry namespace " + std::to_string(cls.ns));
    std::set<std::uint32_t> ids;
    std::set<std::string_view> names;
    for (int i = 0; i < cls.fieldCount; ++i) {
        const CNFieldDef& f = cls.fields[i];
        std::string field = where + "." + (f.name ? f.name : "?");
        if (!f.name || !*f.name)
            return fail(why, field + ": field without a name");
        if (f.id == 0 || f.id > 0xFFFFFF)
            return fail(why, field + ": field id is not a 24-bit value");
        if (!ids.insert(f.id).second)
            return fail(why, field + ": field id used twice");
        if (!names.insert(f.name).second)
            return fail(why, field + ": field name used twice");
        if (i > 0 && f.number <= cls.fields[i - 1].number)
            return fail(why, field + ": field numbers out of order");
        bool hasChild = f.kind == CNFieldKind::Record || f.kind == CNFieldKind::RecordList;
        if (hasChild != (f.child != nullptr))
            return fail(why, field + ": child class given where it does not belong, or missing");
        if (f.isSecret() && f.kind != CNFieldKind::Text && f.kind != CNFieldKind::Password)
            return fail(why, field + ": only texts and passwords can be secret");
        if (f.isId32() && f.kind != CNFieldKind::Int64)
            return fail(why, field + ": only integers can be 32-bit ids");
    }
    return true;
}

int CNMessageRegistry::registerNamespace(const CNNamespaceDef& ns)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    auto known = r.namespaces.find(ns.number);
    if (known != r.namespaces.end())
        return known->second == &ns ? 0 : 1;
    // Check everything before registering anything.
    std::set<std::uint32_t> ids;
    for (std::size_t i = 0; i < ns.classCount; ++i) {
        const CNClassDef& cls = ns.classes[i]();
        if (cls.ns != ns.number || !validateClass(cls, nullptr) || !ids.insert(cls.id).second ||
            r.classes.count(cls.id))
            return 1;
    }
    for (std::size_t i = 0; i < ns.classCount; ++i) {
        const CNClassDef& cls = ns.classes[i]();
        r.classes.emplace(cls.id, &cls);
        for (int f = 0; f < cls.fieldCount; ++f)
            if (cls.fields[f].isSecret())
                r.secretNames.emplace(cls.fields[f].name);
    }
    r.namespaces.emplace(ns.number, &ns);
    return 0;
}

const CNClassDef* CNMessageRegistry::findClass(std::uint32_t classId)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    auto it = r.classes.find(classId);
    return it == r.classes.end() ? nullptr : it->second;
}

const CNClassDef* CNMessageRegistry::findClassByXmlName(std::string_view xmlName)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    for (const auto& [id, cls] : r.classes)
        if (cls->xmlName && xmlName == cls->xmlName)
            return cls;
    return nullptr;
}

std::string CNMessageRegistry::enumString(int ns, std::string_view enumName, std::int64_t value)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    auto it = r.namespaces.find(ns);
    if (it == r.namespaces.end())
        return {};
    for (std::size_t e = 0; e < it->second->enumCount; ++e) {
        const CNEnumDef& def = it->second->enums[e];
        if (enumName != def.name)
            continue;
        for (std::size_t v = 0; v < def.count; ++v)
            if (def.values[v].value == value)
                return def.values[v].name;
        return std::to_string(value);
    }
    return {};
}

bool CNMessageRegistry::isSecretName(std::string_view name)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    return r.secretNames.find(name) != r.secretNames.end();
}

bool CNMessageRegistry::looksSecret(std::string_view name)
{
    static constexpr std::string_view kSecretWords[] = {"password", "passwd",   "secret",
                                                        "token",    "authcode", "credential"};
    std::string lower(name);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    for (std::string_view word : kSecretWords)
        if (lower.find(word) != std::string::npos)
            return true;
    return isSecretName(name);
}

std::vector<std::string> CNMessageRegistry::secretNames()
{
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    return {r.secretNames.begin(), r.secretNames.end()};
}
