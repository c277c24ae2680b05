// The platform's local configuration store: the host's INI file loaded once,
// then its sections' keys read as text or checked numbers.
#include "platform/config/NXPlatformInfo.h"

#include "platform/security/NXPassword.h"

#include <boost/property_tree/ptree.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Loads an INI file into a tree of sections and keys and serves reads from it. A load fills a
// fresh ConfigStore on the side, checks and completes it when a schema is given, and only then has
// install swap it into g_store under g_storeLock; a failed load returns before the swap. Readers
// copy the shared pointer under the lock and search the store without it, which works because a
// published store is not changed again. The getters build on lookup: getNumber adds parseNumber,
// getPasswordAsV3 adds NXPassword, and GetPlatformSettings resolves paths on top of getString.
struct ConfigStore {
    boost::property_tree::ptree tree;
    std::string path;      // the configuration file, as it was named
    std::string directory; // directory of the configuration file
    // The line of each key the file sets, by section and key, and of each
    // section (under an empty key); keys filled from the defaults have none.
    std::map<std::pair<std::string, std::string>, unsigned> lines;
};

std::mutex g_storeLock;
std::shared_ptr<const ConfigStore> g_store;

// The lock covers just the copy of the pointer. Whoever holds the result keeps that store alive,
// even when a reload replaces g_store in the meantime.
std::shared_ptr<const ConfigStore> currentStore()
{
    std::lock_guard<std::mutex> lock(g_storeLock);
    return g_store;
}

// Section and key are looked up as plain names: a dot in either is part of
// the name, not a path separator.
std::optional<std::string> lookup(const std::string& section, const std::string& key)
{
    auto store = currentStore();
    if (!store)
        return std::nullopt;
    auto sec = store->tree.find(section);
    if (sec == store->tree.not_found())
        return std::nullopt;
    auto item = sec->second.find(key);
    if (item == sec->second.not_found())
        return std::nullopt;
    // The text is returned as a copy, so it outlives the store reference that ends here.
    return item->second.data();
}

// A number as the file writes it, with an optional minus sign, read without
// wrapping: `tooLarge` when its digits exceed 64 bits. Only the check of a
// key's range reads a sign: getNumber takes no sign.
struct WrittenNumber {
    bool negative = false;
    bool tooLarge = false;
    // The digits without their sign: "-5" is negative with 5 here. It stays 0 when tooLarge is
    // set.
    unsigned long long magnitude = 0;
};

// An empty result means the text is no number at all, while a number too big for 64 bits is still
// returned, marked tooLarge. The schema check needs that difference to choose between its two
// error messages.
std::optional<WrittenNumber> parseWrittenNumber(const std::string& text)
{
    WrittenNumber number;
    std::string digits = text;
    if (!digits.empty() && digits[0] == '-') {
        number.negative = true;
        digits.erase(0, 1);
    }
    int base = 10;
    const char* first = digits.data();
    const char* last = digits.data() + digits.size();
    // "0x1F" is read as 31 and "010" as decimal 10, since a leading zero alone does not change the
    // base. A bare "0x" is too short for this branch and is refused further down because of its x.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        first += 2;
    }
    // Refuses empty text, a lone minus sign and a second sign, as in "--5" or "0x-5".
    if (first == last || *first == '-' || *first == '+')
        return std::nullopt;
    auto [end, ec] = std::from_chars(first, last, number.magnitude, base);
    if (ec == std::errc::result_out_of_range) {
        // Every character a digit: a number, too large for any key.
        const char* at = first;
        while (at != last && std::isxdigit(static_cast<unsigned char>(*at)) &&
               (base == 16 || std::isdigit(static_cast<unsigned char>(*at))))
            ++at;
        // Digits followed by something else, such as 99999999999999999999z, are no number, however
        // long they are.
        if (at != last)
            return std::nullopt;
        number.tooLarge = true;
        return number;
    }
    // Stopping short of the end means trailing characters, so "5s" is refused and not read as 5.
    if (ec != std::errc() || end != last)
        return std::nullopt;
    return number;
}

// A number as getNumber reads it: decimal or 0x-prefixed hex, no sign, in
// 64 bits.
std::optional<unsigned long> parseNumber(const std::string& text)
{
    const auto number = parseWrittenNumber(text);
    if (!number || number->negative || number->tooLarge)
        return std::nullopt;
    return static_cast<unsigned long>(number->magnitude);
}

bool inRange(const WrittenNumber& number, long long minimum, long long maximum)
{
    constexpr auto kLargest = static_cast<unsigned long long>(LLONG_MAX);
    // The negative side reaches one further than the positive one: 9223372036854775808 passes this
    // test with a minus sign and fails it without.
    if (number.tooLarge || number.magnitude > kLargest + (number.negative ? 1 : 0))
        return false;
    // LLONG_MIN is named outright because its magnitude does not fit a long long, so it cannot be
    // made by negating one.
    const long long value = !number.negative                   ? static_cast<long long>(number.magnitude)
                            : number.magnitude == kLargest + 1 ? LLONG_MIN
                                                               : -static_cast<long long>(number.magnitude);
    return value >= minimum && value <= maximum;
}

// Works on the text of the paths alone, so the result need not exist and links are not followed.
// From /srv/nx, "../log" gives /srv/log, while an absolute value ignores `from`.
std::string resolve(const fs::path& from, const std::string& value)
{
    fs::path p(value);
    return (p.is_absolute() ? p : from / p).lexically_normal().string();
}

} // namespace

namespace {

std::string trim(const std::string& text)
{
    // The carriage return is in the set so that a file with Windows line ends reads the same as
    // one without.
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// The value of a "key = value" line without its comment: a ';' that begins
// the value or follows a space starts one.
std::string valueWithoutComment(const std::string& value)
{
    // "a ;b" gives "a", while "a;b" is kept whole because nothing separates the semicolon from the
    // text before it.
    for (std::size_t at = 0; at < value.size(); ++at)
        if (value[at] == ';' && (at == 0 || value[at - 1] == ' ' || value[at - 1] == '\t'))
            return trim(value.substr(0, at));
    return trim(value);
}

// Reads the file at `path` into `store`; empty on success, else why.
std::string parseFile(const std::string& path, ConfigStore& store)
{
    std::ifstream in(path);
    if (!in)
        return path + ": cannot open file";
    // Null until the first section line, which is how a key standing too early is noticed; after
    // that it points at the section pushed last.
    boost::property_tree::ptree* section = nullptr;
    std::string sectionName;
    std::set<std::string> sections;
    unsigned number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        const std::string where = path + ":" + std::to_string(number) + ": ";
        const std::string text = trim(line);
        if (text.empty() || text[0] == ';' || text[0] == '#')
            continue;
        if (text[0] == '[') {
            const std::size_t close = text.find(']');
            // After the bracket only blanks or a comment may follow: "[A] ; note" passes, "[A] x"
            // is refused.
            if (close == std::string::npos || !valueWithoutComment(text.substr(close + 1)).empty())
                return where + "a section line is [NAME]";
            sectionName = trim(text.substr(1, close - 1));
            if (sectionName.empty())
                return where + "a section needs a name";
            // The tree itself would accept a second child of the same name, and a lookup would
            // then find just one of the two, so repeats are stopped here.
            if (!sections.insert(sectionName).second)
                return where + "section [" + sectionName + "] is given twice";
            section = &store.tree.push_back({sectionName, {}})->second;
            store.lines[{sectionName, std::string()}] = number;
            continue;
        }
        // Only the first equals sign splits the line, so "a = b=c" sets a to "b=c".
        const std::size_t equals = text.find('=');
        if (equals == std::string::npos)
            return where + "a line is [SECTION], KEY = VALUE or a comment";
        const std::string key = trim(text.substr(0, equals));
        if (key.empty())
            return where + "a key needs a name";
        if (!section)
            return where + "key " + key + " stands before the first section";
        if (section->find(key) != section->not_found())
            return where + "key " + key + " is given twice in [" + sectionName + "]";
        // "key =" is stored with an empty value and counts as set: getString returns 1 for it and
        // the schema's default is not filled in.
        section->push_back({key, boost::property_tree::ptree(valueWithoutComment(text.substr(equals + 1)))});
        store.lines[{sectionName, key}] = number;
    }
    // The loop ends in the same way at the end of the file and on a read error; this test keeps a
    // partly read file from passing as a complete one.
    if (in.bad())
        return path + ": cannot read file";
    return {};
}

// Completes the store while it is still private, then publishes it. Anything written to the store
// must come before the assignment to g_store, since readers use it without a lock afterwards.
void install(std::shared_ptr<ConfigStore> store, const std::string& path)
{
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    store->path = path;
    // Taken from the absolute path, so a later change of the working directory does not move the
    // relative paths that hang on it. If that path cannot be worked out, the directory part of the
    // path as given is used.
    store->directory = (ec ? fs::path(path) : absolute).parent_path().lexically_normal().string();
    std::lock_guard<std::mutex> lock(g_storeLock);
    g_store = std::move(store);
}

} // namespace

// Checks the form of the file only. Values are not judged and no defaults are filled in, so a
// badly written number shows up later, as a key that getNumber reports absent.
bool NXPlatformInfo::LoadConfiguration(const std::string& path, std::string& error)
{
    auto store = std::make_shared<ConfigStore>();
    std::string problem = parseFile(path, *store);
    if (!problem.empty()) {
        error = problem;
        return false;
    }
    install(std::move(store), path);
    return true;
}

// Makes two passes: the first judges what the file sets, the second adds defaults. In this order
// each key that is judged has a line number to report. The first bad number ends the load, and
// `warnings` may by then hold the lines added before it.
bool NXPlatformInfo::LoadConfiguration(const std::string& path, const std::vector<NXConfigKey>& schema,
                                       std::string& error, std::vector<std::string>& warnings)
{
    auto store = std::make_shared<ConfigStore>();
    std::string problem = parseFile(path, *store);
    if (!problem.empty()) {
        error = problem;
        return false;
    }
    // A null key asks whether the schema has the section at all.
    const auto known = [&schema](const std::string& section, const std::string* key) -> const NXConfigKey* {
        for (const NXConfigKey& entry : schema)
            if (section == entry.section && (!key || *key == entry.key))
                return &entry;
        return nullptr;
    };
    for (auto& [sectionName, section] : store->tree) {
        // The section is passed over whole, so its keys get no warnings of their own.
        if (!known(sectionName, nullptr)) {
            warnings.push_back(path + ":" + std::to_string(store->lines[{sectionName, std::string()}]) +
                               ": unknown section [" + sectionName + "]: its keys are not read");
            continue;
        }
        for (const auto& [key, value] : section) {
            const std::string where = path + ":" + std::to_string(store->lines[{sectionName, key}]) + ": ";
            const NXConfigKey* entry = known(sectionName, &key);
            if (!entry)
                warnings.push_back(where + "unknown key " + key + " in [" + sectionName + "]: it is not read");
            else if (entry->kind == NXConfigKind::Number) {
                const auto number = parseWrittenNumber(value.data());
                // A number inside the range must also be one that getNumber accepts. With a range
                // of 0 to 10, "-5" is out of range and gets the message for that below; "-0" has
                // the value 0 and is in range, but parseNumber refuses its sign, so it is reported
                // as not a number.
                const bool readable = number && (!inRange(*number, entry->minimum, entry->maximum) ||
                                                 parseNumber(value.data()).has_value());
                if (!readable) {
                    error = where + "the value of " + key + " in [" + sectionName + "] is not a number: '" +
                            value.data() + "'";
                    return false;
                }
                if (!inRange(*number, entry->minimum, entry->maximum)) {
                    error = where + "the value of " + key + " in [" + sectionName + "] is out of range: '" +
                            value.data() + "' (it takes " + std::to_string(entry->minimum) + " to " +
                            std::to_string(entry->maximum) + ")";
                    return false;
                }
            }
        }
    }
    // The defaults of what the file leaves out.
    for (const NXConfigKey& entry : schema) {
        if (!entry.defaultValue)
            continue;
        auto found = store->tree.find(entry.section);
        // A section that the file lacks is created for its first default; later entries of the
        // same section then find it.
        boost::property_tree::ptree& section =
            found == store->tree.not_found() ? store->tree.push_back({entry.section, {}})->second : found->second;
        if (section.find(entry.key) == section.not_found())
            section.push_back({entry.key, boost::property_tree::ptree(entry.defaultValue)});
    }
    install(std::move(store), path);
    return true;
}

bool NXPlatformInfo::CheckSecrets(const std::vector<NXConfigKey>& schema, std::string& error)
{
    auto store = currentStore();
    // Without a configuration there are no secrets to check, so the result is success.
    if (!store)
        return true;
    for (const NXConfigKey& entry : schema) {
        if (entry.kind != NXConfigKind::Secret)
            continue;
        auto text = lookup(entry.section, entry.key);
        std::string value;
        // Only whether the conversion works matters here; the converted text is not used. Absent
        // and empty secrets pass.
        if (!text || text->empty() || getPasswordAsV3(entry.section, entry.key, value) == 1)
            continue;
        auto line = store->lines.find({entry.section, entry.key});
        // The message names the key and its place but leaves out the value, unlike the messages
        // about numbers.
        error = store->path + (line == store->lines.end() ? std::string() : ":" + std::to_string(line->second)) +
                ": the value of " + entry.key + " in [" + entry.section +
                "] is not a secret in its stored form under the domain key";
        return false;
    }
    return true;
}

std::string NXPlatformInfo::KeyPlace(const std::string& section, const std::string& key)
{
    auto store = currentStore();
    if (!store)
        return {};
    // Only the table of lines is searched, not the tree, so a key that is not in the store at all
    // also gives the bare file name. An empty key gives the line of the section itself.
    auto line = store->lines.find({section, key});
    return store->path + (line == store->lines.end() ? std::string() : ":" + std::to_string(line->second));
}

// Handing the store out as const void keeps ConfigStore private to this code; the shared pointer
// still destroys it as the type it was made with.
std::shared_ptr<const void> NXPlatformInfo::CurrentConfiguration()
{
    return currentStore();
}

// Restoring a null store, as taken before the first load, brings back the state in which lookups
// find nothing.
void NXPlatformInfo::RestoreConfiguration(std::shared_ptr<const void> saved)
{
    // Only what CurrentConfiguration handed out comes back here.
    auto store = std::static_pointer_cast<const ConfigStore>(std::move(saved));
    std::lock_guard<std::mutex> lock(g_storeLock);
    g_store = std::move(store);
}

int NXPlatformInfo::getNumber(const std::string& section, const std::string& key, unsigned long* value)
{
    auto text = lookup(section, key);
    // A null `value` gives 0 even when the key exists.
    if (!text || !value)
        return 0;
    auto number = parseNumber(*text);
    if (!number)
        return 0;
    *value = *number;
    return 1;
}

int NXPlatformInfo::getString(const std::string& section, const std::string& key, std::string& value)
{
    auto text = lookup(section, key);
    if (!text)
        return 0;
    value = *text;
    return 1;
}

int NXPlatformInfo::getPasswordAsV3(const std::string& section, const std::string& key, std::string& value)
{
    auto stored = lookup(section, key);
    if (!stored)
        return 0;
    // An empty secret is a valid setting and is answered before any decryption, so it returns 1
    // where a value that fails to convert returns 0.
    if (stored->empty()) {
        value.clear();
        return 1;
    }
    NXPassword password(0);
    unsigned long length = 0;
    // The call without a buffer serves to learn the length; the second call writes the text.
    if (!password.ConvertToV3(stored->c_str(), nullptr, &length))
        return 0;
    std::vector<char> buffer(length + 1, '\0');
    if (!password.ConvertToV3(stored->c_str(), buffer.data(), &length))
        return 0;
    // Exactly `length` characters are taken, so the spare zero at the end of the buffer does not
    // become part of the value.
    value.assign(buffer.data(), length);
    return 1;
}

NXPlatformSettings NXPlatformInfo::GetPlatformSettings()
{
    // Before any load the current directory stands in for the directory of the configuration file.
    auto store = currentStore();
    fs::path configDirectory = store ? fs::path(store->directory) : fs::path(".");

    // Each path: its key and its default below the base directory.
    NXPlatformSettings settings;
    std::string base;
    // The base directory has to be settled first, because the paths in the loop below are resolved
    // against it.
    settings.baseDirectory =
        getString("Platform", "sBaseDirectory", base) ? resolve(configDirectory, base) : configDirectory.string();
    const struct {
        const char* key;
        const char* defaultName;
        // The pointer to member lets one loop fill the different fields; a new path needs only a
        // row in this table.
        std::string NXPlatformSettings::*member;
    } paths[] = {
        {"sLogDirectory", NXPlatformSettings::kDefaultLogDirectory, &NXPlatformSettings::logDirectory},
        {"sKeyFile", NXPlatformSettings::kDefaultKeyFile, &NXPlatformSettings::keyFile},
        {"sRunDirectory", NXPlatformSettings::kDefaultRunDirectory, &NXPlatformSettings::runDirectory},
        {"sUploadDirectory", NXPlatformSettings::kDefaultUploadDirectory, &NXPlatformSettings::uploadDirectory},
        {"sPreImageDirectory", NXPlatformSettings::kDefaultPreImageDirectory, &NXPlatformSettings::preImageDirectory},
        {"sCertificateDirectory", NXPlatformSettings::kDefaultCertificateDirectory,
         &NXPlatformSettings::certificateDirectory},
    };
    for (const auto& p : paths) {
        // getString writes only when the key is there, so the default name survives otherwise.
        // With the base /srv/nx, an absent sLogDirectory gives /srv/nx/log, while a configured
        // /var/log/nx is kept as it is.
        std::string value = p.defaultName;
        getString("Platform", p.key, value);
        settings.*(p.member) = resolve(settings.baseDirectory, value);
    }
    unsigned long level = static_cast<unsigned long>(settings.debugLevel);
    getNumber("Platform", "nDebugLevel", &level);
    // Capped before the cast: 4294967295 becomes INT_MAX and not -1.
    settings.debugLevel = static_cast<int>(std::min<unsigned long>(level, INT_MAX));
    return settings;
}
