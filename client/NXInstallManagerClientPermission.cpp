// Whether the requesting user may change the client, and whether the client
// may be installed, reinstalled or upgraded with the release, build,
// operating system and names of the entry.
#include <cstdio>
#include <string>
#include <vector>

#include "application/NXInstallManagerApplicationProcessor.h"
#include "application/NXInstallMgrCommon.h"
#include "client/NXInstallManagerClient.h"
#include "client/NXInstallManagerClientCheckSteps.h"
#include "foundation/NXInstallMessageIds.h"
#include "foundation/NXInstallUtils.h"
#include "foundation/NXYLogin.h"
#include "include/Db/Tbl/APP_Orbis.h"
#include "platform/appmodel/NXClient.h"
#include "platform/appmodel/NXHubnodeIds.h"
#include "platform/config/NXPlatformInfo.h"
#include "platform/db/NXDBQuery.h"
#include "platform/imdb/NXKelOperatingSystem.h"
#include "platform/imdb/NxInstallManagerDBReader.h"
#include "platform/imdb/NxKelBinarySet.h"
#include "platform/message/AppMessages.h"
#include "platform/security/EvSecurity.h"

using NXInstallManager::ClientsComposition;

namespace {

// Operating systems with a rule of their own.
constexpr int kOSWindows2000Server = 3;
// One operating system can carry several ids; isTru64 compares for equality, so 113 counts as
// Tru64 while 114 does not.
constexpr int kOSTru64[] = {30, 113, 205};
// The first release that supports neither Tru64 nor Windows 2000 server.
constexpr int kLastReleaseForOldOS = 14;
// The release an upgrade block is asked for.
constexpr int kUpgradeBlockRelease = 16;
// The steps of the install rules log under the name of the whole check, so
// that its lines read as one check.
constexpr const char* kInstallRules = "IsClientInstallAllowed";

// An osId of 0, which IsClientInstallAllowed starts from and keeps when the entry carries no
// operating system, matches nothing here and gives false.
bool isTru64(int osId)
{
    for (int id : kOSTru64)
        if (id == osId)
            return true;
    return false;
}

} // namespace

bool NXInstallManagerClient::CheckForJobsRunning()
{
    return false;
}

// CheckClientInstallRequirements calls this before the install rules, so a requester without
// rights is refused before those rules query the database or change the cache.
bool NXInstallManagerClient::CheckClientCorePreqs()
{
    m_nxLog.LogMessage(__func__, NX_LOG_INFO, "Checking if components can be added to the client");
    if (CheckForJobsRunning())
        return false;
    // The client error and its level are already recorded inside the call when it refuses on
    // rights; this step adds only a log line.
    if (!CheckUserCapabilityOnClient()) {
        m_nxLog.LogMessage(__func__, NX_LOG_ERROR, "Given user does not have rights to install this client.");
        return false;
    }
    m_nxLog.LogMessage(__func__, NX_LOG_INFO, "Components can be added to the client");
    return true;
}

// Walks a chain of grounds for admission, from skipped checks to an actual rights lookup, and
// takes the first that applies. Passing and being admitted are separate results: a request may
// pass without a user, but the cache marks the requester as admitted only on a proven right or a
// GUID whose requester was already admitted.
bool NXInstallManagerClient::CheckUserCapabilityOnClient()
{
    // Activation comes ahead of the chain, so none of the skips below can pass a request whose
    // activation fails.
    if (!ValidateActivation())
        return false;

    const int operation = m_pCache->GetClientOperation();
    // The requirement checks answer with a warning, installs and uninstalls
    // with an error.
    const int level = (operation == NXInstallManager::CHECK_INSTALL_REQUIREMENTS ||
                       operation == NXInstallManager::CHECK_UNINSTALL_REQUIREMENTS)
                          ? NXInstallManager::KEL_ERROR_LEVEL_WARNING
                          : NXInstallManager::KEL_ERROR_LEVEL_ERROR;
    // The text doubles as the verdict: non-empty means the check passed, and it is then logged. A
    // new branch that should let the request through must set it, since setting allowed alone
    // changes nothing.
    std::string passed;
    // Filled when a rights lookup refuses, and handed to the recorded error as its argument.
    std::string reason;
    bool allowed = false;
    // Whether the requester is admitted for the client: a user with the
    // right on it or the client's own credential.
    bool admitted = false;
    // Without authentication or with a valid authcode a remote peer changes
    // an existing client only when the entry's trust check admitted it for
    // that client; internal and local-peer requests are always admitted.
    const bool mayPassWithoutUser = !m_pCache->IsClientPreExist() || m_pCache->IsRequesterAdmittedForClient();
    // Request fields that skip the check (request types, flags, job ids)
    // count only for a request built in-process or from the local socket.
    if (m_pCache->MaySkipUserCheck()) {
        // Admitted stays false here, so skipping the check does not by itself mark the requester
        // as admitted for the client.
        passed = "Skip check for user rights...";
    } else if (m_pCache->GetClientAuthenticationEnabled() == 0 &&
               !m_pCache->IsAdminCapabilityRequired(m_pCache->GetClientName().c_str()) &&
               (!m_pCache->IsLaptopBackupRole(false) || m_pCache->IsNewClientCreated()) && mayPassWithoutUser) {
        // Every part of the condition must hold. With authentication off, an existing client whose
        // requester was not admitted still falls through, fails the authcode branch for the same
        // reason and ends in the user check.
        passed = "Client authentication feature is not enabled";
    } else if (m_pCache->IsValidAuthcodeSet() && mayPassWithoutUser) {
        // A valid authcode suffices for a client that does not exist yet; for an existing one the
        // requester must have been admitted before, otherwise the user check decides.
        passed = "Skip user security check as valid authcode is set...";
    } else {
        m_nxLog.LogMessage(__func__, NX_LOG_INFO, "Checking if user has rights to perform install/uninstall");
        // Zero or a negative id means there is no user to look up; unless the push job or GUID
        // branch applies, the request then fails.
        const int userId = m_pCache->GetUserID(false);
        if (m_pCache->IsPushJob()) {
            // The size passed to snprintf bounds the write, so the text is cut rather than
            // overrunning the buffer. The job id is widened to match %lld.
            char text[256];
            snprintf(text, sizeof text,
                     "Client authentication succeeded for Job [%lld] which is initiated by User [ID=%d]",
                     static_cast<long long>(m_pCache->GetJobID()), userId);
            passed = text;
        } else if (m_pCache->IsClientGUIDMatch()) {
            passed = "Client operation will continue since GUID matches.";
            // A GUID alone admits no remote peer here: the entry's trust
            // check decided whether it answers for this client (only for the
            // installer's re-install of that same client).
            admitted = m_pCache->IsRequesterAdmittedForClient();
        } else if (userId > 0) {
            const int orbisId = NXCache::GetOrbisId();
            m_nxLog.LogMessageV(__func__, NX_LOG_DEBUG, "Input: Client [%d] User [%d] orbis [%d]",
                                static_cast<int>(m_pCache->GetClientId()), userId, orbisId);
            // Names that require the admin capability are judged by the right to manage the
            // hubnode. Other names go to the login, which is told whether the client is new,
            // whether authentication is on and whether this is a reinstall.
            if (m_pCache->IsAdminCapabilityRequired(m_pCache->GetClientName().c_str())) {
                EvSecurityCheck security(0);
                allowed = security.canManageHubnode(userId, orbisId);
                if (!allowed) {
                    // The localised text becomes the reason, which the failure chain below inserts
                    // into NX_MSG_USER_REFUSED_WITH_REASON.
                    char text[1025];
                    EvGetLocText(NX_MSG_NO_HUBNODE_ADMIN_CAPABILITY, text, sizeof text,
                                 static_cast<unsigned long>(m_pCache->GetLocaleID()));
                    reason = text;
                }
            } else {
                NX_YSDKLogin login(m_pDBTran, static_cast<unsigned long>(m_pCache->GetLocaleID()));
                allowed = login.CanUserManageInstall(
                    m_pCache->GetClientId(), userId, orbisId, !m_pCache->IsClientPreExist(),
                    m_pCache->GetClientAuthenticationEnabled() > 0, m_pCache->GetClientReinstall() != 0, nullptr,
                    m_pCache->GetLocaleID(), &reason);
            }
            if (allowed) {
                passed = "User has rights to perform installs/uninstalls";
                // Only this branch rests on a right that was just looked up, so it may set
                // admitted itself. The GUID branch merely repeats an earlier decision, and push
                // jobs leave it false.
                admitted = true;
            }
        } else {
            // Both passed and reason stay empty, so the error recorded below depends on the
            // authcode and login state alone.
            m_nxLog.LogMessage(__func__, NX_LOG_INFO, "Invalid user or authcode passed");
        }
    }

    if (!passed.empty()) {
        // A requester admitted here may get the client's stored secrets back.
        if (admitted)
            m_pCache->SetRequesterAdmittedForClient();
        // An error left on the entry by an earlier step must not outlive a check that passed.
        m_pCache->ClearClientError();
        m_nxLog.LogMessage(__func__, NX_LOG_INFO, passed);
        return true;
    }

    // The first matching branch picks the error, so the order sets the priority: a login that was
    // not checked, an invalid authcode, the login's own error, the reason of a refused right, and
    // last the general refusal. With an invalid authcode and a login error together, the authcode
    // is reported.
    if (RecordLoginNotChecked(level, m_pCache->IsInvalidAuthcodeSet() ? NX_MSG_INVALID_AUTHCODE : NX_MSG_NO_USER)) {
        // The login's own text tells that it was not checked.
    } else if (m_pCache->IsInvalidAuthcodeSet()) {
        RecordClientError(NX_MSG_INVALID_AUTHCODE, level);
    } else if (const char* loginError = m_pCache->GetUserLoginError();
               m_pCache->GetUserID(false) < 1 && loginError && *loginError) {
        // The login's own text is the message.
        std::string text(loginError);
        // One byte of the size of m_szLocText is kept for the terminating null, so a text of
        // exactly that size loses its last byte.
        if (text.size() > sizeof(m_szLocText) - 1)
            text.resize(sizeof(m_szLocText) - 1);
        // The text is ready to show, so it goes straight to the cache instead of through
        // RecordClientError, which is given a message id and arguments.
        m_pCache->SetClientError(static_cast<long long>(NX_MSG_NO_USER), text.c_str(), level);
    } else if (!reason.empty()) {
        RecordClientError(NX_MSG_USER_REFUSED_WITH_REASON, level, reason.c_str());
    } else {
        // Reached when nothing more specific is known, for instance a request with no user, no
        // authcode and no login error.
        RecordClientError(NX_MSG_REQUESTER_NOT_ADMITTED, level);
    }
    return false;
}

// The short circuit matters: the install rules run only after the core checks have passed.
// Activation follows only a successful result, so a refused request gets no laptop list.
bool NXInstallManagerClient::CheckClientInstallRequirements()
{
    const bool result = CheckClientCorePreqs() && IsClientInstallAllowed();
    if (result && m_pCache->IsUserActivationEnabled()) {
        // Lists the user's laptops in the response; the answer stays.
        ActivateUser(true, 0);
        return true;
    }
    return result;
}

// Relies on checkReleaseAgainstRecord having set the upgrade flag earlier in the same run. Only a
// requirement check of a newer release goes further; an INSTALL_CLIENT operation returns true here
// even when it is an upgrade.
bool NXInstallManagerClient::IsClientUpgradeAllowed()
{
    // The flag is tested as a bit mask, so other bits set beside CLIENT_UPGRADE_NEWER do not hide
    // an upgrade.
    if (!(m_pCache->GetClientUpgradeFlag() & CLIENT_UPGRADE_NEWER) ||
        m_pCache->GetClientOperation() != NXInstallManager::CHECK_INSTALL_REQUIREMENTS) {
        m_nxLog.LogMessage(__func__, NX_LOG_DEBUG, "Skipping check for client upgrade allowed.");
        return true;
    }
    m_nxLog.LogMessage(__func__, NX_LOG_INFO, "Checking if other clients need to be upgraded along with this client");
    const unsigned long clientId = m_pCache->GetClientId();
    NxInstallManagerDBReader reader(m_pDBTran);
    bool blocked = false;
    m_nDBRetCode = reader.IsClientUpgradeBlocked(clientId, kUpgradeBlockRelease, blocked);
    // A lookup that fails refuses the upgrade, because blocked would then still hold its initial
    // false and read as permission.
    if (m_nDBRetCode != 0) {
        m_nxLog.LogMessageV(__func__, NX_LOG_ERROR, "KelPrePush Check returns error code [%d]", m_nDBRetCode);
        return false;
    }
    if (blocked) {
        m_nxLog.LogMessageV(__func__, NX_LOG_INFO, "Upgrade for client Id [%d] is blocked.",
                            static_cast<int>(clientId));
        return false;
    }
    std::vector<NXIMClientIdName> clients;
    // Unlike the block lookup, a failure here is treated like an empty list: no warning is
    // recorded and the upgrade stays allowed.
    if (reader.GetListOfClientsToBeUpgraded(clientId, clients) == 0 && !clients.empty()) {
        m_nxLog.LogMessage(__func__, NX_LOG_INFO, "Found some clients that need to be upgraded along with this client");
        std::string names;
        for (const auto& other : clients) {
            // The name is read again by id: the listed one may be stale.
            std::string name;
            // The call takes the id by pointer, so it works on a copy and the list entry keeps its
            // own value.
            unsigned long id = other.clientId;
            // A client whose name cannot be found or read is left out of the warning; the others
            // are still listed.
            if (IsClientNameExists(name, m_pDBTran, &id, false)) {
                NXClient row(id);
                if (row.getName(name, m_pDBTran) == 0 && !name.empty())
                    names += "[" + name + "] ";
            }
        }
        // Other clients needing an upgrade produce a warning, not a refusal. Two clients named a
        // and b give the argument "[a] [b] ", and the method still returns true.
        if (!names.empty())
            RecordClientError(NX_MSG_UPGRADE_OTHER_CLIENTS, NXInstallManager::KEL_ERROR_LEVEL_WARNING, names.c_str());
    }
    m_nxLog.LogMessage(__func__, NX_LOG_INFO, "client upgrade allowed check succeeded");
    return true;
}

// Runs the rules in a fixed order and stops at the first refusal. The steps share one ClientCheck
// and the cache, and several read what an earlier one wrote, so moving a step can change the
// outcome of a later one without any visible error.
bool NXInstallManagerClient::IsClientInstallAllowed()
{
    using namespace clientrules;
    ClearError();
    // The same object goes to each step; this is how blockClientOverride, set by
    // readOverrideBlocking, reaches checkNoOtherClientWithNames.
    ClientCheck check = StepContext();
    const int requestType = m_pCache->GetRequestType();
    if (!m_bInitialized)
        return answerInstallCheckUninitialised(check, requestType);
    m_nxLog.LogMessage(kInstallRules, NX_LOG_INFO, "Checking if the client can be installed.");
    const std::string clientName = m_pCache->GetClientName();
    const unsigned long clientId = m_pCache->GetClientId();
    const int operation = m_pCache->GetClientOperation();
    const std::string release = m_pCache->GetPelorusRelease();

    // Stays 0 when the entry names no operating system, and 0 passes both the Tru64 and the
    // Windows 2000 rule.
    int osId = 0;
    int releaseId = 0;
    // The first two steps fill osId and releaseId, which the following ones need. The comparison
    // with the recorded release comes last, so the upgrade flag is set only for a release that is
    // supported.
    if (!checkEntryOperatingSystem(check, osId) || !lookUpEntryRelease(check, release, releaseId) ||
        !checkTru64Release(check, releaseId, osId) || !checkReleaseSupported(check, releaseId, release) ||
        !checkWindows2000Release(check, releaseId, osId) || !checkEntryBinarySet(check) ||
        !checkReleaseAgainstRecord(check, releaseId, clientName))
        return false;

    // The result relaxes two later rules: a discovered client skips the cluster check, and also
    // the check for other clients with its names unless blocking is on.
    const bool packagesAbsent = isDiscoveredClient(check, clientId, clientName);
    // Must follow checkReleaseAgainstRecord, whose upgrade flag it reads, and precede
    // checkNoOtherClientWithNames, which uses the setting it loads.
    readOverrideBlocking(check, clientId, operation, requestType);
    if (!checkNoOtherClientWithNames(check, operation, packagesAbsent, clientName) ||
        !checkClusterChange(check, clientId, packagesAbsent, clientName) || !IsClientUpgradeAllowed() ||
        !checkPackagesInstallAllowed(check, operation) || !checkPhysicalNodeOfVirtual(check, operation, clientName) ||
        !checkOSConversion(check, clientId, clientName))
        return false;

    // This step cannot refuse; it only adds to the response, and so waits until the rules above
    // have passed.
    listPackagesUpgradeAdds(check, clientId, operation, clientName);
    if (!checkNotRegisteredAsOrbis(check, clientId, clientName))
        return false;

    m_nxLog.LogMessageV(kInstallRules, NX_LOG_INFO, "client  [%s] meets all the install requirements.",
                        clientName.c_str());
    return true;
}

namespace clientrules {

// The error is recorded in both cases, but a database upgrade still gets true, so its caller must
// not take the recorded error as a refusal.
bool answerInstallCheckUninitialised(ClientCheck& c, int requestType)
{
    c.worker.SetError(kInstallRules, "Client configuration called without initialization success");
    if (requestType == NXInstallManager::RequestType_DB_UPGRADE) {
        c.log.LogMessage(kInstallRules, NX_LOG_DEBUG, "return true for DBUpgrade");
        return true;
    }
    return false;
}

// An entry without operating system information is accepted, with osId and the cached id left
// untouched. Information that is present but not found in the catalogue is refused.
bool checkEntryOperatingSystem(ClientCheck& c, int& osId)
{
    auto* info = c.request->getObjectAccessor<App::ClientInfo>(ClientsComposition::clientInfo, false);
    auto* client = info ? info->getObjectAccessor<App::Client>(App::ClientInfo::client, false) : nullptr;
    const auto* os = client ? client->getObjectAccessor<App::OperatingSystem>(App::Client::osInfo, false) : nullptr;
    if (!os)
        return true;
    NXKelOperatingSystem catalogue(c.tran);
    if (catalogue.GetKELOperatingSystemID(os->getstring(App::OperatingSystem::osType),
                                          os->getstring(App::OperatingSystem::osSubType),
                                          os->getstring(App::OperatingSystem::platformType),
                                          os->getstring(App::OperatingSystem::osVersion), true, osId) != 0) {
        c.worker.SetError(kInstallRules,
                          "Failed to get KEL operating system. Please check if the OS information is valid");
        return false;
    }
    c.log.LogMessageV(kInstallRules, NX_LOG_INFO, "Client OS id is %d.", osId);
    // Written only after a successful lookup, so a refused entry does not replace the cached id.
    c.cache.SetClientOSId(osId);
    return true;
}

// A release string that cannot be resolved ends the check, because the later steps compare
// releases by number.
bool lookUpEntryRelease(ClientCheck& c, const std::string& release, int& releaseId)
{
    if (!NxInstallManagerDBReader(c.tran).GetReleaseIdFromReleaseString(release, releaseId)) {
        c.log.LogMessageV(kInstallRules, NX_LOG_ERROR, "Failed to get the release id of release [%s]", release.c_str());
        return false;
    }
    return true;
}

bool checkTru64Release(ClientCheck& c, int releaseId, int osId)
{
    // Both conditions are needed: release 14 on id 113 passes, release 15 on id 113 is refused,
    // and release 15 on an id outside the list passes.
    if (releaseId > kLastReleaseForOldOS && isTru64(osId)) {
        c.worker.SetError(kInstallRules, "Tru64 is no longer supported");
        return false;
    }
    return true;
}

bool checkReleaseSupported(ClientCheck& c, int releaseId, const std::string& release)
{
    // The call gets a copy, so releaseId is the same value in the log line and in the cache
    // whatever happens to the argument.
    int supported = releaseId;
    if (!IsPelorusVersionSupported(supported)) {
        c.worker.RecordClientError(NX_MSG_RELEASE_NOT_SUPPORTED, NXInstallManager::KEL_ERROR_LEVEL_ERROR,
                                   release.c_str());
        c.log.LogMessageV(kInstallRules, NX_LOG_ERROR, "Corvina version %d is not supported", releaseId);
        return false;
    }
    // Cached only once the release is known to be supported.
    c.cache.SetClientReleaseId(releaseId);
    return true;
}

bool checkWindows2000Release(ClientCheck& c, int releaseId, int osId)
{
    // Shares its release limit with the Tru64 rule: for id 3, release 14 passes and release 15 is
    // refused.
    if (releaseId > kLastReleaseForOldOS && osId == kOSWindows2000Server) {
        c.log.LogMessage(kInstallRules, NX_LOG_ERROR, "Windows2000 server is not supported in 10.0");
        return false;
    }
    return true;
}

bool checkEntryBinarySet(ClientCheck& c)
{
    auto* info = c.request->getObjectAccessor<App::ClientInfo>(ClientsComposition::clientInfo, false);
    const auto* props = info ? info->getObjectAccessor<App::ClientProps>(App::ClientInfo::clientProps, false) : nullptr;
    // Missing client properties count as binary set 0, and IsBinarySetValid then decides on that
    // value like on any other.
    const int binarySetId = props ? static_cast<int>(props->getint64(App::ClientProps::binarySetId)) : 0;
    if (!NxKelBinarySet(c.tran).IsBinarySetValid(binarySetId)) {
        c.worker.SetError(kInstallRules, "Failed to validate binary set ID.");
        return false;
    }
    return true;
}

// Compares release first and build only within the same release. With release 15 build 80 on
// record, 15/80 is a reinstall, 15/90 and 16/10 are upgrades, and 15/70 and 14/99 are downgrades.
// A downgrade passes only for a client with neither packages nor backup data.
bool checkReleaseAgainstRecord(ClientCheck& c, int releaseId, const std::string& clientName)
{
    const int previousRelease = c.cache.GetClientPreviousReleaseId();
    const int previousBuild = c.cache.GetClientPreviousBuildId();
    const int build = c.cache.GetClientBuildId();
    // The previous release alone marks a fresh install; with 0 there the builds are not compared
    // and the upgrade flag is not set.
    if (previousRelease == 0) {
        c.log.LogMessageV(kInstallRules, NX_LOG_INFO, "It is fresh Install of client [%s]", clientName.c_str());
    } else if (releaseId == previousRelease && build == previousBuild) {
        c.log.LogMessageV(kInstallRules, NX_LOG_INFO, "It is Re-Install/Package Addition for existing client [%s]",
                          clientName.c_str());
    } else if (releaseId > previousRelease || (releaseId == previousRelease && build > previousBuild)) {
        // IsClientUpgradeAllowed, readOverrideBlocking and listPackagesUpgradeAdds read this flag
        // later in the run. The downgrade that is let through below does not set it.
        c.cache.SetClientUpgradeFlag(CLIENT_UPGRADE_NEWER);
        c.log.LogMessageV(kInstallRules, NX_LOG_INFO,
                          "It is upgrade of client [%s]: Previous ReleaseID  [%d] BuildID [%d] / Current ReleaseID "
                          "[%d] BuildID [%d]",
                          clientName.c_str(), previousRelease, previousBuild, releaseId, build);
    } else if (c.cache.IsClientNoPkgNoBkp()) {
        c.log.LogMessageV(kInstallRules, NX_LOG_INFO,
                          "Client [%s] has no package & has no backup data so installation with different release "
                          "is allowed: Previous ReleaseID  [%d] BuildID [%d] / Current ReleaseID [%d] BuildID [%d]",
                          clientName.c_str(), previousRelease, previousBuild, releaseId, build);
    } else {
        c.log.LogMessageV(kInstallRules, NX_LOG_ERROR,
                          "Invalid scenario for client [%s] Previous ReleaseID  [%d] BuildID [%d] / Current "
                          "ReleaseID [%d] BuildID [%d]",
                          clientName.c_str(), previousRelease, previousBuild, releaseId, build);
        // Two records are kept: the client error holds the message id and level, while SetError
        // holds plain text under the name of the whole check.
        c.worker.RecordClientError(NX_MSG_RELEASE_DOWNGRADE, NXInstallManager::KEL_ERROR_LEVEL_ERROR);
        c.worker.SetError(kInstallRules, "Client release downgrade is not supported.");
        return false;
    }
    return true;
}

// A client with id 0 or one marked virtual in the database is not asked about its packages and
// gives false, which keeps the names and cluster rules in force for it.
bool isDiscoveredClient(ClientCheck& c, unsigned long clientId, const std::string& clientName)
{
    bool packagesAbsent = false;
    if (clientId != 0 && !c.cache.GetVirtualFlagFromDB()) {
        packagesAbsent = c.cache.IsClientPkgAbsent();
        if (packagesAbsent)
            c.log.LogMessageV(kInstallRules, NX_LOG_INFO, " client [%s] is a discovered client.", clientName.c_str());
    }
    return packagesAbsent;
}

// The setting matters only when an existing client other than the hubnode is being installed
// again, with its base package and without an upgrade. In other cases blockClientOverride keeps
// the value it came with.
void readOverrideBlocking(ClientCheck& c, unsigned long clientId, int operation, int requestType)
{
    if (clientId != NX_HUBNODE_CLIENT_ID &&
        (operation == NXInstallManager::INSTALL_CLIENT || operation == NXInstallManager::CHECK_INSTALL_REQUIREMENTS) &&
        requestType == NXInstallManager::RequestType_CLIENT_WITH_PACKAGES && c.cache.IsClientPreExist() &&
        c.cache.GetClientUpgradeFlag() == 0 && c.cache.GetBasePackageIncluded()) {
        // Starts from the current value and is copied back only when the read returns 1, so an
        // unsuccessful read leaves the context as it was.
        unsigned long block = c.blockClientOverride;
        if (NXPlatformInfo::getNumber("Hubnode", "nBlockClientOverride", &block) == 1) {
            c.blockClientOverride = block;
            c.log.LogMessageV(kInstallRules, NX_LOG_INFO, "Registry flag to block client override is %s",
                              c.blockClientOverride ? "enabled" : "disabled");
        }
    }
}

bool checkNoOtherClientWithNames(ClientCheck& c, int operation, bool packagesAbsent, const std::string& clientName)
{
    // The check needs two things: a reason to look (no override requested and packages present, or
    // blocking turned on) and an install or a requirement check. With override requested and
    // blocking 0 it is skipped; with override requested and blocking 1 a requirement check still
    // runs it.
    if (!((!c.cache.GetOverrideClientInfoFlag() && !packagesAbsent) || c.blockClientOverride != 0) ||
        !(c.cache.GetInstallMode() || operation == NXInstallManager::CHECK_INSTALL_REQUIREMENTS))
        return true;
    if (c.cache.GetClientReinstall() != 0) {
        c.log.LogMessage(kInstallRules, NX_LOG_DEBUG, "Reinstall of the client: skipping the check for another client");
        return true;
    }
    int condition = 1;
    unsigned long existingId = 0;
    // A false result means the question could not be answered, not that no other client exists;
    // the answer itself comes back in condition.
    if (!c.worker.IsAnotherClientExistsWithGivenClientInfo(condition, existingId)) {
        c.worker.SetError(kInstallRules,
                          "Unable to figure out whether there is another client with given client Info.");
        return false;
    }
    // Conditions 2, 3 and 4 refuse regardless of settings. Condition 5 refuses only while override
    // blocking is on, so with blocking 0 it passes like the remaining values.
    if (condition == 2 || condition == 3 || condition == 4) {
        c.log.LogMessageV(kInstallRules, NX_LOG_INFO,
                          "client  [%s] doesn't meet the install requirement. nCondition [%d]", clientName.c_str(),
                          condition);
        return false;
    }
    if (condition == 5 && c.blockClientOverride != 0) {
        c.log.LogMessage(kInstallRules, NX_LOG_INFO, "Registry key is enabled to block client override or reinstall");
        return false;
    }
    return true;
}

bool checkClusterChange(ClientCheck& c, unsigned long clientId, bool packagesAbsent, const std::string& clientName)
{
    // The hubnode and discovered clients return true without the worker being asked about the
    // cluster.
    if (clientId != NX_HUBNODE_CLIENT_ID && !packagesAbsent && !c.worker.CheckIfClusterInfoChangeAllowed()) {
        c.log.LogMessageV(kInstallRules, NX_LOG_ERROR, "client [%s] failed the install requirement.",
                          clientName.c_str());
        return false;
    }
    return true;
}

bool checkPackagesInstallAllowed(ClientCheck& c, int operation)
{
    // Without an application processor there are no packages to ask about, so the rule passes; for
    // operations other than the requirement check it does not apply.
    if (operation != NXInstallManager::CHECK_INSTALL_REQUIREMENTS || !c.worker.GetAppProcessor())
        return true;
    return c.worker.GetAppProcessor()->IsInstallAllowed();
}

bool checkPhysicalNodeOfVirtual(ClientCheck& c, int operation, const std::string& clientName)
{
    // Applies to the install operation itself, so a requirement check of a virtual client passes
    // here. Any nonzero result refuses, whatever its cause.
    if (c.virtualClient && operation == NXInstallManager::INSTALL_CLIENT &&
        c.worker.CheckIfPhysicalClientExistsInDB() != 0) {
        c.worker.RecordClientError(NX_MSG_PHYSICAL_NODE_MISSING, NXInstallManager::KEL_ERROR_LEVEL_ERROR,
                                   clientName.c_str());
        c.worker.SetError(kInstallRules, "Physical node doesn't exist in database for this virtual client");
        return false;
    }
    return true;
}

bool checkOSConversion(ClientCheck& c, unsigned long clientId, const std::string& clientName)
{
    // Ids up to and including the hubnode's are exempt, which covers id 0 as well.
    if (clientId <= NX_HUBNODE_CLIENT_ID)
        return true;
    bool allowed = false;
    // The return code and the out value answer different questions: nonzero means the rule could
    // not be evaluated, while zero with allowed false is a real refusal. Only the second records a
    // client error here.
    c.dbRetCode = c.worker.IsOSConversionAllowed(allowed);
    if (c.dbRetCode != 0) {
        c.log.LogMessageV(kInstallRules, NX_LOG_ERROR,
                          "Unable to figure out whether OS conversion is allowed for client  [%s] .",
                          clientName.c_str());
        return false;
    }
    if (!allowed) {
        c.worker.RecordClientError(NX_MSG_OS_CONVERSION_REFUSED, NXInstallManager::KEL_ERROR_LEVEL_ERROR);
        return false;
    }
    return true;
}

// Tells the requester during a requirement check which packages the upgrade will add. It depends
// on the upgrade flag set earlier and leaves the verdict alone.
void listPackagesUpgradeAdds(ClientCheck& c, unsigned long clientId, int operation, const std::string& clientName)
{
    if (c.cache.GetClientUpgradeFlag() == 0 || operation != NXInstallManager::CHECK_INSTALL_REQUIREMENTS)
        return;
    std::vector<int> additional;
    // A failed lookup and an empty result both leave the response untouched, so the components
    // list is not requested when there is nothing to put in it.
    if (NxInstallManagerDBReader(c.tran).GetAdditionalPkgsForUpgrade(clientId, additional) != 0 || additional.empty())
        return;
    c.log.LogMessageV(kInstallRules, NX_LOG_DEBUG, "Additional packages are required during upgrade for client  [%s] .",
                      clientName.c_str());
    auto* components =
        c.response->getObjectAccessor<NXInstallManager::Components>(ClientsComposition::components, true);
    CNMessageList* packages =
        components ? components->getlistobject(NXInstallManager::Components::packages, true) : nullptr;
    for (int packageId : additional) {
        if (!packages)
            break;
        // Built anew for each id, so no field carries over from one package to the next.
        NXInstallManager::PackageInformation package;
        package.setXmlWriteFlag(true);
        package.setint64(NXInstallManager::PackageInformation::packageId, packageId);
        packages->push_back(package);
    }
}

// Finding no row is the good outcome here. A row refuses the client as already registered, and any
// other database result refuses it too, since the question then remains open.
bool checkNotRegisteredAsOrbis(ClientCheck& c, unsigned long clientId, const std::string& clientName)
{
    // The id is unsigned, so below 1 means 0. The hubnode is exempt from this rule.
    if (clientId < 1 || clientId == NX_HUBNODE_CLIENT_ID)
        return true;
    c.log.LogMessageV(kInstallRules, NX_LOG_INFO, "Checking if client with id [%d] is registered as another orbis",
                      static_cast<int>(clientId));
    APP_Orbis_t orbis;
    std::string error;
    // The filter is formatted from variable arguments, so the id is cast to the exact type that
    // %lld reads.
    const int rc = nxdbSelectOne<APP_Orbis>(c.tran, orbis, &error, "clientId = %lld", static_cast<long long>(clientId));
    if (rc == NXDB_NO_ROW) {
        c.log.LogMessageV(kInstallRules, NX_LOG_INFO, "Client [%s] is not registered as a orbis client",
                          clientName.c_str());
        return true;
    }
    if (rc == NXDB_OK) {
        const std::string alias = orbis.aliasName;
        c.log.LogMessageV(kInstallRules, NX_LOG_ERROR,
                          "Installation requirement check failed, client with id [%d] having name [%s] is "
                          "already registered to another orbis. Use different client name and NXD port number "
                          "to register this as a new client.",
                          static_cast<int>(clientId), alias.c_str());
        c.worker.RecordClientError(NX_MSG_REGISTERED_AS_ORBIS, NXInstallManager::KEL_ERROR_LEVEL_ERROR,
                                   static_cast<int>(clientId), alias.c_str());
        return false;
    }
    // Only a log line is written for a database failure, whereas the registered case above also
    // records a client error.
    c.log.LogMessageV(kInstallRules, NX_LOG_ERROR, "Failed to check if client [%s] is a orbis client with error [%s]",
                      clientName.c_str(), error.c_str());
    return false;
}

} // namespace clientrules

// Returns 0 when a decision was reached, including a refusal, and -1 when the operating systems
// could not be looked up. Callers must test the return code before reading allowed, which is false
// on each failure path.
int NXInstallManagerClient::IsOSConversionAllowed(bool& allowed)
{
    ClearError();
    allowed = false;
    const std::string clientName = m_pCache->GetClientName();
    // With no packages and no backup data the catalogue is not consulted, so even a change between
    // operating system types is allowed.
    if (m_pCache->IsClientNoPkgNoBkp()) {
        allowed = true;
        m_nxLog.LogMessageV(__func__, NX_LOG_INFO,
                            "Client [%s] has no package & has no backup data so OS conversion to other OS flavors is "
                            "allowed",
                            clientName.c_str());
        return 0;
    }
    NXKelOperatingSystem catalogue(m_pDBTran);
    const int newId = m_pCache->GetClientKELOSId();
    const int oldId = m_pCache->GetClientPreviousKELOSId();
    std::string newType, newSubType, oldType, oldSubType, platform, version;
    // Platform and version are required by the call but not compared; the second lookup writes
    // into the same two variables.
    if (catalogue.GetKELOperatingSystemInforFromOsID(newType, newSubType, platform, version, newId) != 0) {
        SetError(__func__, "Failed to get new OS information from OS id");
        return -1;
    }
    if (catalogue.GetKELOperatingSystemInforFromOsID(oldType, oldSubType, platform, version, oldId) != 0) {
        SetError(__func__, "Failed to get existing OS information from OS id");
        return -1;
    }
    // Decides from the old system. "Any" may become anything; Windows and NetWare may change
    // subtype but not type; Unix must keep its subtype unless the old one was "Any". So generic
    // Unix may become a specific flavour, but a specific flavour may not become generic again.
    if (oldType == "Any") {
        allowed = true;
    } else if ((oldType == "Windows" || oldType == "NetWare") && newType == oldType) {
        allowed = true;
    } else if (oldType == "Unix" && newType == oldType && oldSubType == newSubType) {
        allowed = true;
    } else if (oldType == "Unix" && newType == oldType && oldSubType == "Any") {
        allowed = true;
        m_nxLog.LogMessage(__func__, NX_LOG_INFO, "Allowing generic UNIX client to specific UNIX flavour client.");
    } else {
        m_nxLog.LogMessageV(__func__, NX_LOG_ERROR,
                            "Apptype upgrade/downgrade from Old OSID [%d] to New OS ID [%d] is not allowed", oldId,
                            newId);
        m_nxLog.LogMessageV(__func__, NX_LOG_ERROR,
                            "Old OSType [%s], Old OSSubType [%s], New OSType [%s], New OSSubType [%s]", oldType.c_str(),
                            oldSubType.c_str(), newType.c_str(), newSubType.c_str());
    }
    // A refused conversion also ends here with 0; the caller learns of it through allowed.
    return 0;
}
