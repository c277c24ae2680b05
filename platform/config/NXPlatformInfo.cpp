#include "platform/config/NXPlatformInfo.h"

#include "platform/security/NXPassword.h"

#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <algorithm>
#include <charconv>
#include <climits>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct ConfigStore {
    boost::property_tree::ptree tree;
    std::string directory; // directory of the configuration file
};

std::mutex g_storeLock;
std::shared_ptr<const ConfigStore> g_store;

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
    return item->second.data();
}

std::optional<unsigned long> parseNumber(const std::string& text)
{
    int base = 10;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        first += 2;
    }
    unsigned long value = 0;
    auto [end, ec] = std::from_chars(first, last, value, base);
    if (first == last || ec != std::errc() || end != last)
        return std::nullopt;
    return value;
}

std::string resolve(const fs::path& from, const std::string& value)
{
    fs::path p(value);
    return (p.is_absolute() ? p : from / p).lexically_normal().string();
}

} // namespace

bool NXPlatformInfo::LoadConfiguration(const std::string& path, std::string& error)
{
    auto store = std::make_shared<ConfigStore>();
    try {
        boost::property_tree::ini_parser::read_ini(path, store->tree);
    } catch (const boost::property_tree::ptree_error& e) {
        error = e.what();
        return false;
    }
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    store->directory = (ec ? fs::path(path) : absolute).parent_path().lexically_normal().string();
    std::lock_guard<std::mutex> lock(g_storeLock);
    g_store = std::move(store);
    return true;
}

std::shared_ptr<const void> NXPlatformInfo::CurrentConfiguration()
{
    return currentStore();
}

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
    if (stored->empty()) {
        value.clear();
        return 1;
    }
    NXPassword password(0);
    unsigned long length = 0;
    if (!password.ConvertToV3(stored->c_str(), nullptr, &length))
        return 0;
    std::vector<char> buffer(length + 1, '\0');
    if (!password.ConvertToV3(stored->c_str(), buffer.data(), &length))
        return 0;
    value.assign(buffer.data(), length);
    return 1;
}

NXPlatformSettings NXPlatformInfo::GetPlatformSettings()
{
    auto store = currentStore();
    fs::path configDirectory = store ? fs::path(store->directory) : fs::path(".");

    // Each path: its key and its default below the base directory.
    NXPlatformSettings settings;
    std::string base;
    settings.baseDirectory =
        getString("Platform", "sBaseDirectory", base) ? resolve(configDirectory, base) : configDirectory.string();
    const struct {
        const char* key;
        const char* defaultName;
        std::string NXPlatformSettings::*member;
    } paths[] = {
        {"sLogDirectory", "log", &NXPlatformSettings::logDirectory},
        {"sKeyFile", "domain.key", &NXPlatformSettings::keyFile},
        {"sRunDirectory", "run", &NXPlatformSettings::runDirectory},
        {"sUploadDirectory", "upload", &NXPlatformSettings::uploadDirectory},
        {"sCertificateDirectory", "certs", &NXPlatformSettings::certificateDirectory},
    };
    for (const auto& p : paths) {
        std::string value = p.defaultName;
        getString("Platform", p.key, value);
        settings.*(p.member) = resolve(settings.baseDirectory, value);
    }
    unsigned long level = static_cast<unsigned long>(settings.debugLevel);
    getNumber("Platform", "nDebugLevel", &level);
    settings.debugLevel = static_cast<int>(std::min<unsigned long>(level, INT_MAX));
    return settings;
}
