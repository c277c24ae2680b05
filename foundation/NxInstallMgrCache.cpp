// The request cache: construction and per-entry reset, the accessors with
// rules, the process-wide facts, and the helpers the cache's other files
// share (foundation/NxInstallMgrCache*.cpp hold one concern each).
#include "foundation/NxInstallMgrCache.h"

#include <cstdlib>

#include "foundation/NXInstallXmlUtils.h"
#include "platform/appmodel/NXClient.h"
#include "platform/config/NXPlatformFacts.h"

using NXInstallManager::ClientsComposition;
using NXInstallManager::KELError;
using NXInstallManager::KELOperationType;

// Each text has its own lock, so the two names are set and read separately, not as one consistent
// pair.
NXCache::SharedText NXCache::s_hubnodeName;
NXCache::SharedText NXCache::s_hubnodeClientName;
std::atomic<int> NXCache::m_nOrbisId{0};

// ==== Construction and reset =========================================================

NXCache::NXCache()
{
    // The in-class initialisers have already run here, so members marked NXCacheKeep hold their
    // construction value and the others go on to their reset value.
    ClearClientSettings();
    m_clientError.setint64(KELError::errorLevel, NXInstallManager::KEL_ERROR_LEVEL_ERROR);
}

void NXCache::ClearClientSettings()
{
    ClearClientError();
    // A user taken from a push-install job answers for its entry only.
    if (m_bPushJob)
        m_nUserId = 0;
// The type of the reset value selects the nxcacheReset overload: NXCacheKeep does nothing,
// NXCacheEmpty clears the container, and a plain value is assigned.
#define NXCACHE_RESET_MEMBER(type, member, initial, reset) nxcacheReset(member, reset);
    // This must follow the m_bPushJob test above: the expansion sets that flag to false, and the
    // job's user id would then carry over to the next entry.
    NXCACHE_MEMBERS(NXCACHE_RESET_MEMBER)
#undef NXCACHE_RESET_MEMBER
    // Whether a push-install job answers for the user is decided per entry,
    // and so is the authcode's answer for a client.
    m_nLoginState &= ~kLoginPushJobAsked;
    // Only the client part of the answer is dropped. Both client states imply a valid organization
    // authcode, so they fall back to that; unasked, none and invalid stay as they are.
    if (m_nAuthcodeState == kAuthcodeInvalidForClient || m_nAuthcodeState == kAuthcodeValidForClient)
        m_nAuthcodeState = kAuthcodeValid;
}

// ==== Accessors with rules ===========================================================

void NXCache::SetClientGUID(const std::string& guid)
{
    m_sClientGUID = guid;
    // The owner id belonged to the earlier GUID and must not stay paired with the new text.
    m_nClientGUIDOwner = 0;
}

// Reads the number after the first "BUILD" and scales it by range: "BUILD9" gives 9000, "BUILD80"
// gives 8000, "BUILD116" gives 11600 and "BUILD250" gives 2500. From 1000 up it is taken as it is.
void NXCache::setBuild(const std::string& text, std::string& buildText, int& buildId)
{
    buildText = text;
    std::size_t at = text.find("BUILD");
    // Without the marker the earlier id stays; one already scaled is at least 1000, so the steps
    // below do not scale it again.
    if (at != std::string::npos)
        buildId = std::atoi(text.c_str() + at + 5);
    if (buildId <= 9)
        buildId *= 1000;
    else if (buildId <= 199)
        buildId *= 100;
    else if (buildId <= 999)
        buildId *= 10;
}

void NXCache::SetPelorusBuild(const std::string& build)
{
    setBuild(build, m_sBuild, m_nClientBuildId);
    // Zero means no previous build yet. An id set by SetPelrusPreviousBuild survives, whichever of
    // the two setters runs first.
    if (m_nClientPreviousBuildId == 0)
        m_nClientPreviousBuildId = m_nClientBuildId;
}

void NXCache::SetPelrusPreviousBuild(const std::string& build)
{
    setBuild(build, m_sPreviousBuild, m_nClientPreviousBuildId);
}

void NXCache::SetAllowDuplicateHostName(bool allow)
{
    if (allow)
        m_nClientFlags |= kAllowDuplicateHostName;
    else
        m_nClientFlags &= ~kAllowDuplicateHostName;
}

const char* NXCache::GetUserLoginError() const
{
    if ((m_nLoginState & kLoginHubnodeAttempted) == 0 || m_sUserLoginError.empty())
        return nullptr;
    // The pointer refers to the member's own buffer, so it must not be kept beyond a change of
    // that text or the life of the cache.
    return m_sUserLoginError.c_str();
}

// ==== Process-wide facts =============================================================

int NXCache::GetOrbisId()
{
    // No lock is taken: threads that find no id yet may each ask the platform.
    int id = m_nOrbisId.load(std::memory_order_acquire);
    if (id > 0)
        return id;
    id = NXPI_HubnodeHost::getOrbisId();
    // An id of 0 or below is returned but not kept, so the next call asks again.
    if (id > 0)
        m_nOrbisId.store(id, std::memory_order_release);
    return id;
}

void NXCache::ForgetOrbisId()
{
    m_nOrbisId.store(0, std::memory_order_release);
}

void NXCache::SetHubnodeName(const std::string& name)
{
    s_hubnodeName.set(name);
}

std::string NXCache::GetHubnodeName()
{
    return s_hubnodeName.get();
}

void NXCache::SetHubnodeClientName(const std::string& name)
{
    s_hubnodeClientName.set(name);
}

std::string NXCache::GetHubnodeClientName()
{
    return s_hubnodeClientName.get();
}

// ==== Helpers ========================================================================

ClientsComposition* NXCache::currentEntry()
{
    return XmlUtils::GetClientComposition(m_pClientSetup, m_nClientIndex);
}

int NXCache::entryPackages(CNMessageList*& packages)
{
    ClientsComposition* entry = currentEntry();
    if (!entry)
        return -1;
    // Cleared first, so that a caller's old pointer is not taken for this entry's list when none
    // is found.
    packages = nullptr;
    XmlUtils::GetPackageList(entry, packages);
    return 0;
}

bool NXCache::requestOperation(int& operation, const char* function)
{
    KELOperationType type{};
    if (XmlUtils::GetOperationType(m_pClientSetup, type) != 0) {
        if (function)
            m_log.LogMessage(function, NX_LOG_ERROR, "Unable to get request type");
        return false;
    }
    operation = type;
    return true;
}

// Callers must go by the result, not the pointer: for an empty list `packages` can be non-null
// although the answer is false.
bool NXCache::entryHasPackages(const char* function, CNMessageList*& packages)
{
    if (entryPackages(packages) != 0) {
        m_log.LogMessage(function, NX_LOG_DEBUG, "Unable to get package list");
        return false;
    }
    if (!packages || packages->empty()) {
        m_log.LogMessage(function, NX_LOG_DEBUG, "The input package list is empty");
        return false;
    }
    return true;
}

bool NXCache::requestFlag(std::int64_t bit)
{
    return (XmlUtils::GetRequestFlags(m_pClientSetup) & bit) != 0;
}

bool NXCache::entryHasFailoverHN()
{
    std::string instance, linkedClient;
    bool active = false;
    // Only the status counts here; the values read are discarded, `active` included.
    return XmlUtils::GetFailoverHN(m_pClientSetup, m_nClientIndex, instance, linkedClient, active) == 0;
}

unsigned long NXCache::clientIdByName(const std::string& name)
{
    unsigned long id = 0;
    NXClient client(name, false, 0);
    if (client.getClientId(id, m_pDBTran) != 0)
        return 0;
    return id;
}
