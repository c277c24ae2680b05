// The registry of message classes: each namespace's classes checked and
// registered, looked up by id or XML name, and the names of secret fields.
#include "platform/message/CNMessageSchema.h"

#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

struct Registry {
    std::mutex lock;
    std::map<int, const CNNamespaceDef*> namespaces;
    std::unordered_map<std::uint32_t, const CNClassDef*> classes;
    std::set<std::string, std::less<>> secretNames;
    // The secret fields' names that hold no secret word ("GUID", "pAccess"),
    // and, read without the lock, their first letters and the length of the
    // longest: a word that none of them can be is not looked up.
    std::set<std::string, std::less<>> plainSecretNames;
    std::array<std::atomic<bool>, 256> plainFirstLetters{};
    std::atomic<std::size_t> plainLongest{0};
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

namespace {

// ---- Whether a name names a secret -------------------------------------------------------

// The words that make a name secret where they stand in it, in any case.
constexpr std::string_view kSecretWords[] = {"password", "passwd", "secret", "token", "authcode", "credential"};

// Two words that make a name secret where they stand next to each other
// ("api_key", "apiKey", "PRIVATE-KEY", "accesskey").
constexpr std::pair<std::string_view, std::string_view> kSecretWordPairs[] = {
    {"api", "key"}, {"private", "key"}, {"access", "key"}};

// The first two letters of the secret words and of the first words of the
// pairs: bit b of entry a is set when a word starts with the letters a, b.
constexpr std::array<std::uint32_t, 26> kSecretWordStarts = [] {
    std::array<std::uint32_t, 26> starts{};
    auto add = [&](std::string_view word) { starts[word[0] - 'a'] |= 1u << (word[1] - 'a'); };
    for (std::string_view word : kSecretWords)
        add(word);
    for (const auto& pair : kSecretWordPairs)
        add(pair.first);
    return starts;
}();

// Ordinary words that begin with a secret word and only hold it: a secret
// word at the start of one of these ("Secretariat", "tokenizer") counts for
// nothing.
constexpr std::string_view kOrdinaryWords[] = {"secretariat", "secretary", "secretaries", "secretarial",
                                               "secretion",   "tokenize",  "tokenizer",   "tokenization"};

// Words that name a property of a secret rather than the secret: a secret
// word followed by one of these ("tokenUrl", "password-length",
// "TokenLifetimeMinutes") counts for nothing. Each counts with a plural 's'
// too. The units of time close the list ("second" alone is left out: a
// "password_second" may be a second password).
constexpr std::string_view kPropertyWords[] = {
    "count",   "length",   "size",     "min",     "minimum", "max",    "maximum",      "policy",   "policies",
    "rule",    "required", "url",      "uri",     "host",    "server", "store",        "lifetime", "expiry",
    "timeout", "rotation", "strength", "history", "ms",      "millis", "milliseconds", "sec",      "seconds",
    "minute",  "hour",     "hr",       "day",     "week",    "month",  "year"};

// Words that, right before the word holding a secret word, say the name is
// no secret ("non-secret", "no-password").
constexpr std::string_view kNegations[] = {"no", "non", "not"};

// The longest property word, plural 's' included.
constexpr std::size_t kMaxPropertyWord = 13;

bool isUpper(char c)
{
    return c >= 'A' && c <= 'Z';
}

bool isLower(char c)
{
    return c >= 'a' && c <= 'z';
}

// A letter of a word: ASCII letters, and bytes beyond ASCII (letters of other
// scripts, read as part of the word they stand in).
bool isLetter(char c)
{
    return isUpper(c) || isLower(c) || static_cast<unsigned char>(c) >= 0x80;
}

char lowered(char c)
{
    return isUpper(c) ? static_cast<char>(c - 'A' + 'a') : c;
}

// The characters that part a secret word from the word after it, besides a
// change from lower to upper case.
bool isPartSeparator(char c)
{
    return c == '.' || c == '_' || c == '-' || c == ':' || c == ' ' || c == '\t';
}

// Whether `name` holds `word` (lower case) at `at`, compared without case.
bool holdsAt(std::string_view name, std::size_t at, std::string_view word)
{
    if (name.size() - at < word.size())
        return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (lowered(name[at + i]) != word[i])
            return false;
    return true;
}

bool equalsWord(std::string_view text, std::string_view word)
{
    return text.size() == word.size() && holdsAt(text, 0, word);
}

// Whether a secret word or pair of words may start at `at`: most pairs of
// letters start none of them.
inline bool mayStartSecretWord(std::string_view name, std::size_t at)
{
    if (name.size() - at < 2)
        return false;
    const char a = lowered(name[at]);
    const char b = lowered(name[at + 1]);
    return isLower(a) && isLower(b) && ((kSecretWordStarts[a - 'a'] >> (b - 'a')) & 1) != 0;
}

// The length of the secret word or pair of words that `name` holds at `at`;
// 0 when there is none.
std::size_t secretWordAt(std::string_view name, std::size_t at)
{
    if (!mayStartSecretWord(name, at))
        return 0;
    for (std::string_view word : kSecretWords)
        if (holdsAt(name, at, word))
            return word.size();
    for (const auto& [first, second] : kSecretWordPairs) {
        if (!holdsAt(name, at, first))
            continue;
        std::size_t next = at + first.size();
        if (holdsAt(name, next, second))
            return next + second.size() - at;
        if (next < name.size() && isPartSeparator(name[next]) && holdsAt(name, next + 1, second))
            return next + 1 + second.size() - at;
    }
    return 0;
}

// Whether the secret word at `at` lies at the start of an ordinary word
// written as one word (no change from lower to upper case inside it).
bool inOrdinaryWord(std::string_view name, std::size_t at)
{
    for (std::string_view word : kOrdinaryWords) {
        if (!holdsAt(name, at, word))
            continue;
        bool oneWord = true;
        for (std::size_t i = at + 1; i < at + word.size() && oneWord; ++i)
            oneWord = !(isLower(name[i - 1]) && isUpper(name[i]));
        if (oneWord)
            return true;
    }
    return false;
}

// Whether the part of `name` after a secret word that ends at `end` (past
// separators, or after a change from lower to upper case) is a property
// word. Only a few letters are read: a longer part is no property word.
bool propertyAfter(std::string_view name, std::size_t end)
{
    std::size_t from = end;
    while (from < name.size() && isPartSeparator(name[from]))
        ++from;
    std::size_t to = from;
    while (to < name.size() && to - from <= kMaxPropertyWord && isLetter(name[to]) &&
           !(to > from && isLower(name[to - 1]) && isUpper(name[to])))
        ++to;
    const std::string_view part = name.substr(from, to - from);
    if (part.empty() || part.size() > kMaxPropertyWord)
        return false;
    for (std::string_view word : kPropertyWords)
        if (equalsWord(part, word) ||
            (part.size() == word.size() + 1 && holdsAt(part, 0, word) && lowered(part.back()) == 's'))
            return true;
    return false;
}

// Whether `name` holds a secret word anywhere (where it counts or not).
bool holdsSecretWord(std::string_view name)
{
    for (std::size_t i = 0; i < name.size(); ++i)
        if (secretWordAt(name, i) != 0)
            return true;
    return false;
}

bool isNegation(std::string_view word)
{
    for (std::string_view negation : kNegations)
        if (equalsWord(word, negation))
            return true;
    return false;
}

} // namespace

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
            if (cls.fields[f].isSecret()) {
                const std::string_view name = cls.fields[f].name;
                r.secretNames.emplace(name);
                if (holdsSecretWord(name))
                    continue;
                r.plainSecretNames.emplace(name);
                r.plainFirstLetters[static_cast<unsigned char>(name[0])].store(true, std::memory_order_release);
                if (name.size() > r.plainLongest.load(std::memory_order_relaxed))
                    r.plainLongest.store(name.size(), std::memory_order_release);
            }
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
    // A secret word counts where it stands. The words of the name (split at
    // every character other than a letter) are followed for the negation:
    // a secret word counts for nothing in the word after a negation.
    bool negated = false; // the word before the current one is a negation
    std::size_t wordStart = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (!isLetter(name[i])) {
            if (i > 0 && isLetter(name[i - 1]))
                negated = isNegation(name.substr(wordStart, i - wordStart));
            continue;
        }
        if (i == 0 || !isLetter(name[i - 1]))
            wordStart = i;
        const std::size_t length = secretWordAt(name, i);
        if (length == 0 || negated || inOrdinaryWord(name, i) || propertyAfter(name, i + length))
            continue;
        return true;
    }
    // A secret field's name that holds no secret word (those are read by
    // the rule above: "password-length" is no secret), whole or as a word
    // of the name ("--pAccess", "x1GUID"), unless it follows a negation.
    Registry& r = registry();
    std::unique_lock<std::mutex> guard(r.lock, std::defer_lock);
    auto isPlainSecretName = [&](std::string_view word) {
        if (word.size() > r.plainLongest.load(std::memory_order_acquire) ||
            !r.plainFirstLetters[static_cast<unsigned char>(word[0])].load(std::memory_order_acquire))
            return false;
        if (!guard.owns_lock())
            guard.lock();
        return r.plainSecretNames.find(word) != r.plainSecretNames.end();
    };
    bool oneWord = true; // the whole name is one word, read below
    for (std::size_t i = 0; i < name.size() && oneWord; ++i)
        oneWord = isLetter(name[i]);
    if (!oneWord && !name.empty() && isPlainSecretName(name))
        return true;
    std::string_view before;
    for (std::size_t i = 0; i < name.size();) {
        std::size_t end = i;
        while (end < name.size() && isLetter(name[end]))
            ++end;
        if (end == i) {
            ++i;
            continue;
        }
        const std::string_view word = name.substr(i, end - i);
        if (!isNegation(before) && isPlainSecretName(word))
            return true;
        before = word;
        i = end;
    }
    return false;
}

std::vector<std::string> CNMessageRegistry::secretNames()
{
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    return {r.secretNames.begin(), r.secretNames.end()};
}
