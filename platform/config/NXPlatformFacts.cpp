// Facts of the local installation from the configuration store: the current
// instance, its directories, this Hubnode's names and Orbis id.
#include "platform/config/NXPlatformFacts.h"

#include "platform/base/NxFaultInjection.h"
#include "platform/config/NXPlatformInfo.h"

#include <dlfcn.h>

#include <climits>
#include <filesystem>
#include <mutex>

namespace {

// Answers questions about the local installation, mostly by reading one key of the configuration
// store at the moment of the call, so a reload shows in the next answer. The state kept here is
// small: the process-wide focus override, guarded by its own lock, and the last error inside an
// NXPI_OEM object. Where no base home is configured, the loader is asked which file this library
// came from.
std::mutex g_focusLock;
std::string g_focus;

// getString leaves the text untouched when the key is absent, so an absent key and an empty value
// both come back as the empty string.
std::string configured(const char* section, const char* key)
{
    std::string value;
    NXPlatformInfo::getString(section, key, value);
    return value;
}

} // namespace

std::string NXPI_Focus::getFocus()
{
    {
        // The inner block releases this lock before the configuration store, which has a lock of
        // its own, is asked.
        std::lock_guard<std::mutex> lock(g_focusLock);
        if (!g_focus.empty())
            return g_focus;
    }
    return configured("Platform", "sInstance");
}

std::string NXPI_Focus::getFocusOverride()
{
    std::lock_guard<std::mutex> lock(g_focusLock);
    return g_focus;
}

void NXPI_Focus::setFocus(const std::string& instance)
{
    std::lock_guard<std::mutex> lock(g_focusLock);
    g_focus = instance;
}

std::string NXPI_PlatformBase::getBaseHomeDirectory()
{
    const std::string home = configured("Platform", "sBaseHome");
    return home.empty() ? getLibraryDirectory() : home;
}

std::string NXPI_PlatformBase::getLibraryDirectory()
{
    // Any function of this library tells the loader which file it came from.
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&NXPI_PlatformBase::getLibraryDirectory), &info) == 0 || !info.dli_fname)
        return {};
    std::error_code ec;
    // Symbolic links are resolved, so a library reached through a link reports the directory of
    // the real file.
    const std::filesystem::path file = std::filesystem::canonical(info.dli_fname, ec);
    return ec ? std::string() : file.parent_path().string();
}

std::string NXPI_PlatformBase::getInstalledDataDirectory()
{
    const std::string libraries = getLibraryDirectory();
    if (libraries.empty())
        return {};
    // A library in /opt/nx/lib gives /opt/nx/share/nxinstallmgr.
    const std::filesystem::path share = std::filesystem::path(libraries).parent_path() / "share" / "nxinstallmgr";
    std::error_code ec;
    return std::filesystem::is_directory(share / "schema", ec) ? share.string() : std::string();
}

std::string NXPI_PlatformBase::getPelorusDirectory()
{
    return configured("Platform", "sInstallDirectory");
}

std::string NXPI_PlatformBase::getHubnodeHostClientName()
{
    return configured("Hubnode", "sClientName");
}

std::string NXPI_PlatformBase::getHubnodeHostHostName()
{
    return configured("Hubnode", "sHostName");
}

int NXPI_HubnodeHost::getOrbisId()
{
    // The domain database is to be asked first here, once it is reachable from
    // the platform; until then the configured id is the answer.
    unsigned long id = 0;
    NXPlatformInfo::getNumber("Hubnode", "nOrbisId", &id);
    // An id above INT_MAX reads as 0, the same as an unconfigured one, instead of wrapping to a
    // negative number.
    return id > static_cast<unsigned long>(INT_MAX) ? 0 : static_cast<int>(id);
}

std::string NXPI_DataBase::getInstance()
{
    return configured("Database", "sInstance");
}

bool NXPI_OEM::getOEMID(int, int& oemId, DBtran*)
{
    m_lastError = NxFaultInjection::check(NXPI_OP_GET_OEM_ID);
    if (m_lastError != 0)
        return false;
    // This preset stays when nOemId is absent or is not a number.
    unsigned long id = kDefaultOemId;
    NXPlatformInfo::getNumber("Hubnode", "nOemId", &id);
    if (id > static_cast<unsigned long>(INT_MAX)) {
        m_lastError = -1;
        return false;
    }
    oemId = static_cast<int>(id);
    return true;
}

bool NXPI_OEM::getOemName(int, std::string& name, int, DBtran*)
{
    name = configured("Hubnode", "sOemName");
    return true;
}
