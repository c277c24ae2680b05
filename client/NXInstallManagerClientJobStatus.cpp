// The small operations around a client operation: a push job's status from
// its client, the audit record of a registration, console events, the
// registry settings pushed after an install, and the renames that let a
// laptop be installed under a name an existing laptop client uses.
#include <algorithm>
#include <cctype>

#include "application/NXInstallManagerApplicationProcessor.h"
#include "application/NXInstallMgrJobs.h"
#include "application/NXInstallMgrWorkflow.h"
#include "client/NXInstallManagerClient.h"
#include "foundation/NXInstallMessageIds.h"
#include "foundation/NXInstallXmlUtils.h"
#include "platform/appmodel/NXClient.h"
#include "platform/config/NXPlatformInfo.h"
#include "platform/imdb/NXKelPackageIds.h"
#include "platform/imdb/NxInstallManagerDBReader.h"
#include "platform/message/AppMessages.h"
#include "platform/message/NxEntitiesMessages.h"
#include "platform/registry/NxRegistryManagerSvr.h"
#include "platform/security/EvSecurity.h"

using NXInstallManager::ClientsComposition;

namespace {

// Stands for an authcode in log lines.
constexpr const char* kMaskedAuthcode = "********";

} // namespace

// ==== Job status =====================================================================

bool NXInstallManagerClient::SendJobStatus()
{
    ClearError();
    // An entry without a client entity gives an empty name, which goes through the same lookup as
    // any other; the lookup alone decides whether the request goes on.
    NxEntities::ClientEntity* entity = XmlUtils::GetClientEntity(m_pRequestEntry);
    const std::string clientName = entity ? entity->getstring(NxEntities::ClientEntity::clientName) : std::string();
    NXClient client(clientName, false, 0);
    // A nonzero lookup code ends the request before the job status is even read. The code is kept
    // in m_nDBRetCode, and nothing is written for the push job.
    if (int rc = client.lookup(m_pDBTran)) {
        m_nDBRetCode = rc;
        m_nxLog.LogMessageV(__func__, NX_LOG_ERROR, "Failed to lookup client '%s'  error [%s].", clientName.c_str(),
                            client.getErrorString(rc));
        return false;
    }
    unsigned long clientId = 0;
    client.getClientId(clientId, m_pDBTran);

    unsigned long statusCode = 0;
    std::string statusText;
    // An entry that carries no status is logged at info level only, yet the method still returns
    // false. A false result therefore does not by itself mean a database failure; m_nDBRetCode is
    // not set on this path.
    if (XmlUtils::GetPushJobStatus(m_pRequestEntry, statusCode, statusText) != 0) {
        m_nxLog.LogMessageV(__func__, NX_LOG_INFO, "Job status is not set for job ID [%d]. Ignoring this request.",
                            static_cast<int>(m_pCache->GetJobID()));
        return false;
    }
    m_nxLog.LogMessageV(__func__, NX_LOG_INFO, "Start to update client status for push job [%d]",
                        static_cast<int>(m_pCache->GetJobID()));
    const std::string hostName = entity ? entity->getstring(NxEntities::ClientEntity::hostName) : std::string();
    // The status is written through the after-transaction queue, so the
    // job learns the outcome whether this entry commits or not.
    return UpdatePushJobStatus(m_pCache->GetJobID(), statusCode, clientId, clientName.c_str(), hostName.c_str(),
                               m_pCache->GetPelorusInstance().c_str(), statusText.c_str()) != 0;
}

// ==== Audit and console events =======================================================

void NXInstallManagerClient::auditRegisterInstallClient(bool result)
{
    const unsigned long clientId = m_pCache->GetClientId();
    NxInstallManagerDBReader reader(m_pDBTran);
    // Requests the cache flags as a HN syncup or a client SP update leave no audit record, and
    // neither do pseudo clients.
    if (m_pCache->GetHNSyncupFlag() || m_pCache->GetClientSPUpdateFlag() || reader.isPseudoClient(clientId))
        return;
    const std::string account = m_pCache->GetClientAuthUserAccount(true);
    const int userId = m_pCache->GetUserID(true);
    m_nxLog.LogMessageV(__func__, NX_LOG_DEBUG, "Start to audit with userAccount [%s] and userId [%d]", account.c_str(),
                        userId);
    const bool install = m_pCache->GetInstallMode();
    // An uninstall counts only when the client is also marked remote, while an install counts
    // either way. If both modes are set, the install branch below wins because it is tested first.
    const bool remoteUninstall = m_pCache->GetRemoteClient() && m_pCache->GetUnInstallMode();
    // The record must be able to name somebody. A user id of 0 is accepted when there is an
    // account name, and an empty account when there is a user id; only when both are missing is
    // the audit dropped.
    if ((userId == 0 && account.empty()) || !(install || remoteUninstall))
        return;
    if (install) {
        CNMessageList* packages = nullptr;
        if (XmlUtils::GetPackageList(m_pRequestEntry, packages) != 0 || !packages)
            return;
        // One base package in the list is enough for a record. An install that only adds other
        // packages to a client ends here, and so does an empty list, for which any_of gives false.
        const bool basePackage = std::any_of(packages->begin(), packages->end(), [](const CNMessageBase& package) {
            const auto id = package.getint64(NXInstallManager::PackageInformation::packageId);
            // An install of a base package registers the client.
            return std::ranges::find(NX_LISTENER_BASE_PACKAGES, id) != std::end(NX_LISTENER_BASE_PACKAGES);
        });
        if (!basePackage)
            return;
    } else {
        // An uninstall is audited only once nothing is left on the client: a single package still
        // listed as installed means a partial removal and no record. The package rows must
        // therefore already reflect the uninstall when this method runs. A failed read also ends
        // without a record, since an empty list would then prove nothing.
        std::vector<int> installed;
        if (reader.GetClientInstalledPackages(clientId, installed, false, false, false) != 0) {
            m_nxLog.LogMessageV(__func__, NX_LOG_ERROR,
                                "Get installed pakcages failed for client %d. Can not audit client install/uninstall",
                                static_cast<int>(clientId));
            return;
        }
        if (!installed.empty())
            return;
    }
    // The record goes through the after-transaction queue: it is written
    // whether the entry's transaction commits or rolls back.
    AuditRegisterInstallClient(result, m_pCache->GetClientName().c_str(), nullptr, account.c_str(), userId, install,
                               m_pDBTran);
    m_nxLog.LogMessageV(__func__, NX_LOG_DEBUG, "Audit client %s completed", install ? "registration" : "uninstall");
}

bool NXInstallManagerClient::sendEventsToConsole()
{
    // Having no application processor counts as success, so a worker created without one does not
    // fail its operation over console events.
    return m_pAppProcessor ? m_pAppProcessor->sendEventsToConsole() : true;
}

// ==== Registry settings ==============================================================

bool NXInstallManagerClient::UpdateClientRegistrySetting()
{
    const unsigned long clientId = m_pCache->GetClientId();
    // Client id 2 is passed over and reported as success, so a caller needs no test of its own for
    // it.
    if (clientId == 2)
        return true;
    const int id = static_cast<int>(clientId);
    m_nxLog.LogMessageV(__func__, NX_LOG_DEBUG, "Start to handle regsitry settings for client [%d]", id);
    if (NxRegistryManagerSvr(m_pDBTran).handleRegistrySettingsForClient(clientId, true) != 0) {
        m_nxLog.LogMessageV(__func__, NX_LOG_ERROR, "Failed to handle regsitry settings for client [%d]", id);
        return false;
    }
    m_nxLog.LogMessageV(__func__, NX_LOG_DEBUG, "Updated regsitry settings for client [%d]", id);
    return true;
}

// ==== Laptop renames =================================================================

bool NXInstallManagerClient::RenameExistingClientIfRequired()
{
    // m_pClient is the client GetClientByNames left behind, so that lookup has to run first. True
    // means the install may go on, and the cache's client name, id and reinstall value then tell
    // how; false means it is refused or a rename failed.
    if (!m_pClient) {
        m_nxLog.LogMessageV(__func__, NX_LOG_DEBUG, "Skip client rename check for [%s]",
                            m_pCache->GetClientName().c_str());
        return true;
    }
    unsigned long existingId = 0;
    std::string existingName;
    m_pClient->getClientId(existingId, m_pDBTran);
    m_pClient->getName(existingName, m_pDBTran);
    const int id = static_cast<int>(existingId);
    // The bit is set by GetClientByNames when it accepted none of the candidates. m_pClient was
    // then looked up by name alone, so an id above 2 here means that the name is in use by a
    // client this request was not matched to.
    const bool byNameOnly = (m_pCache->GetClientReinstall() & CLIENT_REINSTALL_BY_NAME) != 0;
    // The check applies only to installs with the builtin certificate and to existing ids above 2.
    // The override flag switches it off too, except after a match by name only, where the name
    // clash still has to be resolved.
    if (!m_pCache->IsBuiltinCertUsed() || existingId <= 2 || (m_pCache->GetOverrideClientInfoFlag() && !byNameOnly)) {
        m_nxLog.LogMessageV(__func__, NX_LOG_DEBUG, "Skip client rename check for client [%d]", id);
        return true;
    }

    const std::string clientName = m_pCache->GetClientName();
    // Names are compared without regard to case, so "LAP1" and "lap1" are the same client. The
    // cast to unsigned char is needed because std::tolower is undefined for negative char values.
    const auto sameName = [](const std::string& a, const std::string& b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                   return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
               });
    };
    if (byNameOnly) {
        if (!RenameClient(nullptr))
            return false;
    } else if (!sameName(clientName, existingName)) {
        // The match came from something other than the name, so there is no name to free and
        // nothing is renamed. Control falls through to the default reinstall value at the end.
        m_nxLog.LogMessageV(__func__, NX_LOG_INFO,
                            "This is laptop install with same host name but different client name [%s]. Continue..",
                            clientName.c_str());
    } else if (m_pCache->IsValidAuthcodeSet()) {
        // The authcode itself never reaches the log.
        if (m_pCache->IsValidClientAuthcodeSet()) {
            // An authcode valid for this very client marks the request as a reinstall by its
            // owner, and the existing client is kept. An authcode that is valid but not this
            // client's takes the other branch, where the new laptop gets a name of its own.
            m_nxLog.LogMessageV(__func__, NX_LOG_INFO, "Reinstall laptop [%s] by valid auth code [%s]",
                                clientName.c_str(), kMaskedAuthcode);
            m_pCache->SetClientReinstall(CLIENT_REINSTALL_LAPTOP_OWNER);
        } else {
            if (!RenameClient(nullptr))
                return false;
            m_nxLog.LogMessageV(__func__, NX_LOG_INFO, "Renamed laptop [%s] for valid auth code [%s]",
                                clientName.c_str(), kMaskedAuthcode);
        }
    } else if (!m_pCache->IsLaptopBackupRole(false)) {
        // Without the laptop role the existing client is simply reused. This return also bypasses
        // the default at the end, so the reinstall value in the cache stays as it was.
        m_nxLog.LogMessageV(__func__, NX_LOG_INFO, "Completed client rename check for client [%d]", id);
        return true;
    } else {
        m_nxLog.LogMessageV(__func__, NX_LOG_INFO, "Checking whether the laptop [%s] is installed by the same owner",
                            clientName.c_str());
        const int userId = m_pCache->GetUserID(false);
        const int owner = NxInstallManagerDBReader(m_pDBTran).GetClientOwnerStatus(existingId, userId);
        // Status 1 means the user owns the laptop and 2 that nobody does; both reuse the existing
        // client. Any other result is handled as a laptop of somebody else.
        if (owner == 1) {
            m_nxLog.LogMessageV(__func__, NX_LOG_INFO, "Reinstall laptop [%d] by existing owner", id);
            m_pCache->SetClientReinstall(CLIENT_REINSTALL_LAPTOP_OWNER);
        } else if (owner == 2) {
            m_nxLog.LogMessageV(__func__, NX_LOG_INFO, "Laptop [%d] has no owner associated, will be reinstalled..",
                                id);
            m_pCache->SetClientReinstall(CLIENT_REINSTALL_LAPTOP_NO_OWNER);
        } else {
            // Another owner's laptop.
            unsigned long allowRepurpose = 0;
            // The value starts at 0 and the result of the read is not tested, so unless the
            // setting yields a nonzero number the new laptop is given another name and the
            // existing one is left alone.
            NXPlatformInfo::getNumber("Hubnode", "dAllowLaptopRepurposeByAdmin", &allowRepurpose);
            if (allowRepurpose == 0) {
                if (!RenameClient(nullptr))
                    return false;
            } else if (userId != 0 && EvSecurityCheck(0).canManageHubnode(userId, NXCache::GetOrbisId())) {
                // The flag starts as false, so a client that does not report itself as a personal
                // workstation is refused even for an admin.
                bool workstation = false;
                m_pClient->isPersonalWorkstationEnabled(workstation, m_pDBTran);
                if (!workstation) {
                    m_nxLog.LogMessageV(__func__, NX_LOG_DEBUG,
                                        "Client [%d] cannot be reinstalled with laptop package.", id);
                    RecordClientError(NX_MSG_LAPTOP_NOT_WORKSTATION, NXInstallManager::KEL_ERROR_LEVEL_ERROR,
                                      clientName.c_str());
                    return false;
                }
                m_nxLog.LogMessageV(__func__, NX_LOG_INFO,
                                    "Admin user [%d] is not existing owner of client [%d]. Rename the existing laptop "
                                    "for new laptop install",
                                    userId, id);
                // Here the existing client gives up its name and the new laptop gets it, the
                // reverse of the RenameClient(nullptr) calls above.
                if (!RenameClient("repurpose"))
                    return false;
            } else {
                m_nxLog.LogMessageV(__func__, NX_LOG_DEBUG, "Reinstall laptop [%d] by non admin user", id);
                RecordClientError(NX_MSG_LAPTOP_REINSTALL_NOT_ADMIN, NXInstallManager::KEL_ERROR_LEVEL_ERROR,
                                  clientName.c_str());
                return false;
            }
        }
    }
    // Only an unset value gets the default. The owner, no-owner and new-name values chosen above
    // survive, and so does whatever was there when RenameClient found the name free and changed
    // nothing.
    if (m_pCache->GetClientReinstall() == 0)
        m_pCache->SetClientReinstall(CLIENT_REINSTALL_BY_NAME);
    return true;
}

bool NXInstallManagerClient::RenameClient(const char* repurpose)
{
    // Null and an empty string both mean that the new install takes the free name. Any other text
    // means that the existing client is moved to it; the text itself is not used in the name.
    const bool repurposing = repurpose && *repurpose;
    std::string base = m_pCache->GetClientName();
    if (repurposing) {
        base += "_repurposed";
        // Spaces are replaced after the suffix is added and only when repurposing: "My Laptop"
        // becomes "My_Laptop_repurposed".
        std::replace(base.begin(), base.end(), ' ', '_');
    }
    // The first free name of base, base___1, base___2, ...; a probe that
    // fails is an error, never a free name.
    std::string candidate = base;
    // With base "lap1" and both "lap1" and "lap1___1" in use, the probes are "lap1", "lap1___1"
    // and "lap1___2", and the last is taken. The number is always put on base, not on the previous
    // candidate, so suffixes do not pile up.
    for (unsigned long counter = 1;; ++counter) {
        NXClient probe(candidate, false, 0);
        const int rc = probe.lookup(m_pDBTran);
        // 100 is the lookup's answer for a name that no client has, and the only way out of the
        // loop with a usable name.
        if (rc == 100)
            break;
        if (rc != 0) {
            m_nDBRetCode = rc;
            m_nxLog.LogMessageV(__func__, NX_LOG_ERROR, "Failed to check whether client name [%s] is in use: %s",
                                candidate.c_str(), probe.getErrorString(rc));
            SetError(__func__, "Client rename failed");
            return false;
        }
        candidate = base + "___" + std::to_string(counter);
    }

    if (!repurposing) {
        // The requested name is free after all, so the cache keeps its name, client id and
        // reinstall value.
        if (candidate == base)
            return true;
        // Only the cache changes here; no client row is written. The display name keeps what the
        // user asked for while the client name becomes the numbered one, a form isNumberedName
        // recognises at a later reinstall. A request without a host name uses the numbered name
        // for that as well.
        m_pCache->SetClientDisplayName(base);
        m_pCache->SetClientName(candidate);
        std::string hostName;
        m_pCache->SetClientHostName(XmlUtils::GetClientHostName(m_pRequestEntry, hostName) == 0 ? hostName : candidate);
    } else {
        if (!m_pClient) {
            SetError(__func__, "Client rename failed");
            return false;
        }
        // The existing client's row is updated at once in the caller's transaction, which frees
        // the old name. The cache still holds that name for the new laptop.
        m_pClient->setClientName(candidate);
        m_pClient->setDisplayName(candidate);
        m_nDBRetCode = m_pClient->update(m_pDBTran);
        if (m_nDBRetCode != 0) {
            m_nxLog.LogMessageV(__func__, NX_LOG_ERROR, "Failed to change client name to [%s] with error: %s",
                                candidate.c_str(), m_pClient->getErrorString(m_nDBRetCode));
            SetError(__func__, "Client rename failed");
            return false;
        }
    }
    // Whichever side was renamed, the request must no longer point at the existing client. The id
    // goes back to 0, and the reinstall value replaces a by-name mark left by the lookup.
    m_pCache->SetClientId(0);
    m_pCache->SetClientReinstall(CLIENT_REINSTALL_NEW_NAME);
    return true;
}
