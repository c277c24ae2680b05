// The client worker's identity checks: which recorded client, if any, the
// entry stands for, whether its names collide with other clients, and the
// physical client of a virtual one. Everything runs inside the entry's
// transaction, which these checks never end.
#include <strings.h>

#include <new>
#include <string>
#include <tuple>

#include "client/NXInstallManagerClient.h"
#include "client/NXInstallManagerClientCheckSteps.h"
#include "foundation/NXInstallHostNames.h"
#include "foundation/NXInstallMessageIds.h"
#include "foundation/NXInstallUtils.h"
#include "platform/appmodel/ClientProperties.h"
#include "platform/appmodel/NXClient.h"
#include "platform/appmodel/NXHubnodeIds.h"
#include "platform/config/NXPlatformInfo.h"
#include "platform/imdb/NXKelOperatingSystem.h"
#include "platform/imdb/NxInstallManagerDBReader.h"

namespace {

// Finds the recorded client an entry stands for and loads its data into the cache, or holds a new
// client's names to the naming rules. The existence check passes one ClientCheck through its
// steps: find a candidate, match its names, drop it if a new client is wanted, then check the new
// names or read the recorded row and properties. In these steps a client id of 0 means no recorded
// client. Separately, lookups by host name and by client name are combined into a condition number
// that tells a fresh install from a clash or a re-install, and a virtual client's physical client
// is resolved by name.
bool sameText(const std::string& a, const std::string& b)
{
    // "WEB01" and "web01" count as the same name, and so do two empty strings. Callers that
    // compare against a row that was not read have to allow for that.
    return strcasecmp(a.c_str(), b.c_str()) == 0;
}

// A host name up to its first dot; a name without a dot stays whole.
std::string shortHostName(const std::string& host)
{
    // "db1.example.com" gives "db1". Without a dot find returns npos, which makes substr take the
    // whole string; a name that starts with a dot gives an empty string.
    return host.substr(0, host.find('.'));
}

// The installation platform of the client itself (AppPlatformType).
constexpr int kPlatformClient = 4;

// The steps of the existence check log under the name of the whole check, so
// that its lines read as one check.
constexpr const char* kExistenceCheck = "CheckIfClientExistInDB";

} // namespace

// Returns 0 when the entry's identity is settled, whether it is a new or a recorded client, and
// nonzero when a step failed or refused the names. m_bIdentityChecked tells the same to later
// code.
int NXInstallManagerClient::CheckIfClientExistInDB()
{
    m_nxLog.LogMessage(kExistenceCheck, NX_LOG_DEBUG, "Started client existence check in database");
    const std::string name = m_pCache->GetClientName();
    if (name.empty()) {
        m_nxLog.LogMessage(kExistenceCheck, NX_LOG_INFO, "Skipping client existence check. Client name is empty");
        // An entry without a client name has nothing to compare, so it counts as checked and the
        // cache is left as it is.
        m_bIdentityChecked = true;
        return 0;
    }

    using namespace clientidentity;
    // Cleared before the first step, so that each early return below leaves it false, even if an
    // earlier run had set it.
    m_bIdentityChecked = false;
    ClientCheck check = StepContext();
    unsigned long clientId = 0;
    // A failed search passes its own code on, which may be a database code; the later steps report
    // failure as -1.
    if (const int rc = findCandidateClient(check, clientId); rc != 0)
        return rc;
    // The order matters: matching works on the recorded id, and only then may
    // startNewClientIfRenamed set the id to 0. A candidate 57 that is to become a new client thus
    // takes the branch for new names below, not the one that reads the recorded row.
    if (!matchCandidateClient(check, clientId, name) || !startNewClientIfRenamed(check, clientId))
        return -1;
    if (clientId == 0) {
        if (!checkNamesOfNewClient(check))
            return -1;
    } else if (!readRecordedClient(check, clientId) || !readRecordedClientProperties(check, clientId)) {
        return -1;
    }
    m_nxLog.LogMessage(kExistenceCheck, NX_LOG_DEBUG, "Client existence check in database succeeded.");
    m_bIdentityChecked = true;
    return 0;
}

namespace clientidentity {

// Takes the client from the laptop reassociation if there is one, otherwise from the names in the
// entry. A search that finds nothing is no failure: the caller's id of 0 then stands for a new
// client.
int findCandidateClient(ClientCheck& c, unsigned long& clientId)
{
    bool userCentric = false;
    unsigned long laptopId = 0;
    // A user-centric reassociation, or one with laptop id 0, does not fix the client and falls
    // through to the search by names.
    if (c.cache.GetReassociateLaptopInfo(laptopId, userCentric) && laptopId != 0 && !userCentric) {
        clientId = laptopId;
        // The nothrow form returns null when memory runs out, which is what makes the test below
        // meaningful; a plain new would throw past it.
        c.client.reset(new (std::nothrow) NXClient(clientId));
        if (!c.client) {
            c.worker.SetError(kExistenceCheck, "Memory allocation failed");
            return -1;
        }
        // The reassociation already fixed the client, so its recorded information may be
        // overridden. forceClientOverrideIfSet has nothing left to decide once this flag is on.
        c.cache.SetOverrideClientInfoFlag();
        return 0;
    }
    c.dbRetCode = c.worker.GetClientByNames(clientId);
    if (c.dbRetCode != 0) {
        c.log.LogMessage(kExistenceCheck, NX_LOG_ERROR, "Failed to get client by input names");
        return c.dbRetCode;
    }
    return 0;
}

// Decides whether the entry may go on with the candidate and starts a rename where one may be
// needed. False means the entry is refused or the rename failed.
bool matchCandidateClient(ClientCheck& c, unsigned long clientId, const std::string& name)
{
    // The reinstall value is a set of bits, so one bit is tested rather than the whole value. The
    // test comes before the one for id 0, so a reinstall by name goes to the rename step even
    // without a candidate.
    if (c.cache.GetClientReinstall() & CLIENT_REINSTALL_BY_NAME)
        return c.worker.RenameExistingClientIfRequired();
    if (clientId == 0)
        return true;
    // The cache gets the id before any names are compared, so operations that return just below,
    // such as an uninstall, have it as well.
    c.cache.SetClientId(static_cast<int>(clientId));
    const int operation = c.cache.GetClientOperation();
    if (operation != NXInstallManager::INSTALL_CLIENT && operation != NXInstallManager::CHECK_INSTALL_REQUIREMENTS)
        return true;

    const std::string host = c.cache.GetClientHostName();
    std::string rowName, rowHost;
    // Without a row object both names stay empty. The entry's name is not empty at this point, so
    // nothing matches then.
    if (c.client) {
        c.client->getName(rowName, c.tran);
        c.client->getNetworkHostname(rowHost, c.tran);
    }
    // The two results are kept apart because a matching name with a different host can still lead
    // to an override below. Given "Web01" on "web01.a.net" and a row "web01" on "web01",
    // namesMatch is true and bothMatch is false.
    const bool namesMatch = sameText(name, rowName);
    const bool bothMatch = namesMatch && sameText(host, rowHost);
    if (!checkHubnodeNamesMatch(c, clientId, name, host, bothMatch))
        return false;
    forceClientOverrideIfSet(c, namesMatch, bothMatch, host, rowHost);
    // A candidate that gets here without a full match, and without the laptop backup role, is
    // accepted with no rename step.
    if (c.cache.IsLaptopBackupRole(false) || bothMatch)
        return c.worker.RenameExistingClientIfRequired();
    return true;
}

// Refuses an entry that leads to the Hubnode's own client but does not give both of its names.
// Other clients, and the Hubnode under its own names, pass.
bool checkHubnodeNamesMatch(ClientCheck& c, unsigned long clientId, const std::string& name, const std::string& host,
                            bool bothMatch)
{
    if (clientId != NX_HUBNODE_CLIENT_ID || bothMatch)
        return true;
    // A remote requester that is not admitted for the Hubnode's own client is
    // refused as for any recorded client, without learning that the names it
    // gave are the Hubnode's.
    if (!c.worker.AdmitRequesterForClient(clientId))
        return false;
    c.log.LogMessageV(kExistenceCheck, NX_LOG_INFO, "The client names [%s/%s] are conflicting with Hubnode names",
                      name.c_str(), host.c_str());
    c.worker.RecordClientError(NX_MSG_HUBNODE_NAMES_CONFLICT, NXInstallManager::KEL_ERROR_LEVEL_ERROR);
    return false;
}

void forceClientOverrideIfSet(ClientCheck& c, bool namesMatch, bool bothMatch, const std::string& host,
                              const std::string& rowHost)
{
    // The setting is read only if it could change something: the flag is still off and the client
    // name already matches.
    if (c.cache.GetOverrideClientInfoFlag() || !namesMatch)
        return;
    // "dForceClientOverride" (section "Hubnode", off unless set) lets an
    // install take over the recorded client whose name matches when the host
    // names differ only in letter case or after their first dot. It stays off
    // by default: with it on, a request may overwrite a recorded client's
    // information without asking for that in the entry.
    unsigned long force = 0;
    // The value starts at 0 so that an absent setting counts as off.
    NXPlatformInfo::getNumber("Hubnode", "dForceClientOverride", &force);
    if (force == 0)
        return;
    // A recorded host "db1.old.net" and a given "DB1.new.net" both shorten to "db1" apart from
    // case, so the flag goes on. With "db2.old.net" it stays off.
    if (bothMatch || sameText(shortHostName(host), shortHostName(rowHost)))
        c.cache.SetOverrideClientInfoFlag();
    // The flag was off on entry to this function, so finding it on here means that it was turned
    // on just above.
    if (c.cache.GetOverrideClientInfoFlag())
        c.log.LogMessage(kExistenceCheck, NX_LOG_INFO, "Turned on the option to force client override");
}

// Turns a matched candidate into a new client when the reinstall bits ask for a new name. The id
// is passed by reference because the caller picks its next branch by it.
bool startNewClientIfRenamed(ClientCheck& c, unsigned long& clientId)
{
    if (!(c.cache.GetClientReinstall() & CLIENT_REINSTALL_NEW_NAME))
        return true;
    // The recorded client was renamed: the entry creates a new client.
    clientId = 0;
    // This replaces the candidate's row object with one for the entry's name, so that later steps
    // do not go on reading the old client.
    c.client.reset(new (std::nothrow) NXClient(c.cache.GetClientName(), false, 0));
    if (!c.client) {
        c.worker.SetError(kExistenceCheck, "Memory allocation failed");
        return false;
    }
    return true;
}

bool checkNamesOfNewClient(ClientCheck& c)
{
    c.log.LogMessageV(kExistenceCheck, NX_LOG_INFO, "client [%s] not found in Client table.",
                      c.cache.GetClientName().c_str());
    const std::string newName = c.cache.GetClientName();
    const std::string newHost = c.cache.GetClientHostName();
    // The naming rules come first; the comparison with the Hubnode's names is not made for names
    // that fail them.
    return checkNewClientNameRules(c, newName, newHost) && checkNewClientNamesNotHubnodes(c, newName, newHost);
}

// Reports a bad name in three places: the log gets the holder and the fault, the worker a general
// error, and the client error the attribute. It always returns false, so a check can return its
// result directly.
bool refuseInvalidName(ClientCheck& c, const char* function, const char* holder, const char* attribute,
                       const char* fault)
{
    c.log.LogMessageV(function, NX_LOG_ERROR, "The %s of %s is %s.", attribute, holder, fault);
    c.worker.SetError(function, "A name has invalid values in the XML");
    c.worker.RecordClientError(NX_MSG_CLIENT_NAME_NOT_VALID, NXInstallManager::KEL_ERROR_LEVEL_ERROR, attribute);
    return false;
}

bool checkNewClientNameRules(ClientCheck& c, const std::string& newName, const std::string& newHost)
{
    // A new client's names are held to the rules of new names: nothing that
    // makes them look like another client's.
    for (const auto& [value, use, attribute] : {std::tuple{newName, NXNameUse::NewClientName, "clientName"},
                                                std::tuple{newHost, NXNameUse::NewHostName, "hostName"}}) {
        // The client name is checked before the host name and the first fault ends the check, so
        // an entry with two bad names is reported for "clientName" only.
        const NXNameFault fault = UtilCheckName(value, false, use);
        if (fault != NXNameFault::None)
            return refuseInvalidName(c, kExistenceCheck, "the new client", attribute, UtilNameFaultText(fault));
    }
    // Nor a host name that resolution reads as another one.
    if (UtilHostNameInDisguise(newHost)) {
        // With U+FF44, the fullwidth "d", in place of the plain letter, a name would look
        // different from "db1" here and still be resolved as "db1". Comparing names byte by byte
        // would miss that.
        c.log.LogMessage(kExistenceCheck, NX_LOG_ERROR,
                         "The hostName of the new client holds a fullwidth form of an ASCII character.");
        c.worker.SetError(kExistenceCheck, "A name has invalid values in the XML");
        c.worker.RecordClientError(NX_MSG_CLIENT_NAME_NOT_VALID, NXInstallManager::KEL_ERROR_LEVEL_ERROR, "hostName");
        return false;
    }
    return true;
}

// Makes its tests in a fixed order: a host name leading back to this machine, the Hubnode's host
// name, then its client name. The first that applies gives the error the requester sees.
bool checkNewClientNamesNotHubnodes(ClientCheck& c, const std::string& newName, const std::string& newHost)
{
    // Nor may a new client take the Hubnode's own names, which the lookups of
    // the Hubnode by name would then find; refused as a rename to them is. A
    // client that a remote peer registers may not take a host name that leads
    // back to the machine connecting to it either: the Hubnode would connect
    // to itself in the client's name, so such a name is the Hubnode's as well.
    std::string hubnodeName, hubnodeHost;
    // Besides the answer, the call supplies the Hubnode's names for the messages below. The second
    // argument is true for a host name and false for the client name further down.
    const bool hubnodeHostName = UtilIsHubnodeName(newHost, true, hubnodeName, hubnodeHost, c.tran);
    const NXInstallManager::ClientSetup* request = c.cache.GetClientSetup();
    // The test for names leading back applies only to requests of origin RemotePeer; any other
    // origin, or no client setup at all, skips it. A host name that is already known as the
    // Hubnode's is left to the next test, which has the more exact message.
    if (!hubnodeHostName && request != nullptr && request->getOrigin() == CNMessageOrigin::RemotePeer &&
        (UtilIsLoopbackHostName(newHost) || UtilIsListenAddress(newHost))) {
        c.log.LogMessageV(kExistenceCheck, NX_LOG_ERROR, "Client registration is not allowed for hostName [%s]",
                          newHost.c_str());
        c.worker.SetError(kExistenceCheck, "The new client's host name leads back to the Hubnode");
        c.worker.RecordClientErrorText(NX_MSG_RENAME_HOST_NAME_TAKEN, NX_MSG_NEW_HOST_LEADS_BACK_TEXT, newName.c_str(),
                                       newHost.c_str());
        return false;
    }
    if (hubnodeHostName) {
        c.log.LogMessageV(kExistenceCheck, NX_LOG_ERROR,
                          "Host name [%s] is the Hubnode's own. A new client [%s] can not take it.", newHost.c_str(),
                          newName.c_str());
        c.worker.SetError(kExistenceCheck, "The new client's host name is the Hubnode's");
        // The same message id as for a name leading back is used, with its own text, so the id
        // alone does not tell the two refusals apart.
        c.worker.RecordClientErrorText(NX_MSG_RENAME_HOST_NAME_TAKEN, NX_MSG_NEW_HOST_IS_HUBNODES_TEXT, newName.c_str(),
                                       newHost.c_str(), hubnodeName.c_str());
        return false;
    }
    if (UtilIsHubnodeName(newName, false, hubnodeName, hubnodeHost, c.tran)) {
        c.log.LogMessageV(kExistenceCheck, NX_LOG_ERROR,
                          "Client name [%s] is the Hubnode's own. A new client on host [%s] can not take it.",
                          newName.c_str(), newHost.c_str());
        c.worker.SetError(kExistenceCheck, "The new client's name is the Hubnode's");
        c.worker.RecordClientErrorText(NX_MSG_RENAME_CLIENT_NAME_TAKEN, NX_MSG_NEW_NAME_IS_HUBNODES_TEXT,
                                       newHost.c_str(), newName.c_str(), hubnodeHost.c_str());
        return false;
    }
    return true;
}

// Copies what the database holds about the client into the cache, as the starting point of a
// re-install or uninstall. c.client must point to the row object of this client, as it is used
// without a test.
bool readRecordedClient(ClientCheck& c, unsigned long clientId)
{
    // SetClientGroupAssociation later reads this mark through IsClientPreExist. It is set before
    // the reads below and stays set if one of them refuses the entry.
    c.cache.SetClientPreExist();
    c.log.LogMessageV(kExistenceCheck, NX_LOG_INFO, "This is a %s of client %s, Id [%d]",
                      c.cache.GetUnInstallMode() ? "uninstall" : "re-install", c.cache.GetClientName().c_str(),
                      static_cast<int>(c.cache.GetClientId()));

    unsigned long releaseId = 0;
    std::string installDir, guid;
    c.client->getReleaseId(releaseId, c.tran);
    c.client->getInstallDirectory(installDir, kPlatformClient, c.tran);
    c.client->getGUIDStr(guid, c.tran);

    App::OperatingSystem os;
    std::string osType, osSubType, platformType, osVersion;
    int osId = 0;
    NXKelOperatingSystem osTable(c.tran);
    // A client whose operating system can not be read is refused before any of the values below
    // reach the cache. The call also supplies the osId that IsNAS needs.
    if (osTable.GetKELOperatingSystemInfoByClientId(static_cast<int>(clientId), osType, osSubType, platformType,
                                                    osVersion, &osId) != 0) {
        c.worker.RecordClientError(NX_MSG_CLIENT_OS_UNKNOWN, NXInstallManager::KEL_ERROR_LEVEL_ERROR,
                                   c.cache.GetClientName().c_str());
        c.worker.SetError(kExistenceCheck, "Failed to get OS information from OS id");
        return false;
    }
    os.setXmlWriteFlag(true);
    os.setstring(App::OperatingSystem::osType, osType);
    os.setstring(App::OperatingSystem::osSubType, osSubType);
    os.setstring(App::OperatingSystem::platformType, platformType);
    os.setstring(App::OperatingSystem::osVersion, osVersion);
    bool nas = false;
    osTable.IsNAS(osId, nas);

    // The recorded system and release go in as both current and previous. They compare equal until
    // something sets a new current value, and LookupHostName relies on that comparison for the
    // release.
    c.cache.SetClientOSId(osId);
    c.cache.SetClientPreviousOSId(osId);
    c.cache.SetClientReleaseId(static_cast<int>(releaseId));
    c.cache.SetClientPreviousReleaseId(static_cast<int>(releaseId));
    c.cache.SetClientOperatingSystem(std::move(os));
    c.cache.SetInstallDirectory(installDir);
    c.cache.SetClientGUID(guid);
    c.cache.SetNASClient(nas);

    // A host name given by the entry wins; the recorded one only fills a gap.
    if (c.cache.GetClientHostName().empty()) {
        std::string rowHost;
        if (c.client->getNetworkHostname(rowHost, c.tran) == 0)
            c.cache.SetClientHostName(rowHost);
    }
    return true;
}

// Reads all three properties before it writes any to the cache, so a failed read leaves the cache
// as it was.
bool readRecordedClientProperties(ClientCheck& c, unsigned long clientId)
{
    if (!c.props) {
        c.props.reset(new (std::nothrow) ClientProperties(clientId));
        if (!c.props) {
            c.worker.SetError(kExistenceCheck, "Memory allocation failed");
            return false;
        }
    }
    // A property the client does not have reads as not set: it keeps its
    // default here.
    bool virtualClient = false;
    bool discovered = false;
    std::string build;
    // Folds "not set" into success, so that the callers below stop only on real errors. A real
    // error is kept in c.dbRetCode and logged here, once.
    const auto read = [&c](int rc) {
        if (rc == 0 || rc == NX_APPMODEL_NOT_SET)
            return true;
        c.dbRetCode = rc;
        c.log.LogMessageV(kExistenceCheck, NX_LOG_ERROR, "Failed to set client properties error [%s].",
                          c.props->getErrorString(rc));
        return false;
    };
    // The reads are chained with ||, so the first real error stops the rest and the kept code
    // belongs to that read.
    if (!read(c.props->isVirtualClient(virtualClient, c.tran)) || !read(c.props->getPelorusBuild(build, c.tran)) ||
        !read(c.props->isVirtualServerDiscoveredClient(discovered, c.tran)))
        return false;

    c.cache.SetVirtualServerDiscoveredClient(discovered);
    c.cache.SetPelrusPreviousBuild(build);
    // The recorded build is always the previous one, but becomes the current one only if none was
    // given. Recorded "70" and given "80" stay apart; with nothing given, both are "70".
    if (c.cache.GetPelorusBuild().empty())
        c.cache.SetPelorusBuild(build);
    c.log.LogMessageV(kExistenceCheck, NX_LOG_DEBUG, "sBuildString = %s, buildID = %d/%s, previousBuildID = %d",
                      build.c_str(), c.cache.GetClientBuildId(), c.cache.GetPelorusBuild().c_str(),
                      c.cache.GetClientPreviousBuildId());
    // c.virtualClient comes with the check's context, while the local virtualClient was read from
    // the database. A client that is not virtual by the context is its own physical client.
    if (!c.virtualClient)
        c.cache.SetPhysicalClientId(static_cast<int>(clientId));
    c.cache.SetVirtualFlagInDB(virtualClient);
    return true;
}

} // namespace clientidentity

// Looks for a client on the entry's host, first with the given port and then with any port. False
// means a database error; whether a client counts as a match is told by found. The other results
// are filled from any row that was read, even if found stays false.
bool NXInstallManagerClient::LookupHostName(const unsigned long& port, std::string& clientName, bool& found,
                                            unsigned long& clientId, unsigned long& foundPort)
{
    const std::string host = m_pCache->GetClientHostName();
    NXClient row = NXClient::byHostName(host, static_cast<int>(port));
    found = false;
    m_nxLog.LogMessageV(__func__, NX_LOG_DEBUG, "Looking up host name [%s] with port [%lu]", host.c_str(), port);
    m_nDBRetCode = row.lookup(m_pDBTran);
    if (IsDBError()) {
        m_nxLog.LogMessageV(__func__, NX_LOG_ERROR, "Client lookup failed with error [%s]",
                            row.getErrorString(m_nDBRetCode));
        return false;
    }
    // 100 is the code for no matching row, so it leads to the wider search instead of an error.
    // Port 0 in that search stands for any port.
    if (m_nDBRetCode == 100) {
        row = NXClient::byHostName(host, 0);
        m_nxLog.LogMessageV(__func__, NX_LOG_DEBUG,
                            "Did not find client with specified port. Looking for clients on [%s] assigned to any port",
                            host.c_str());
        m_nDBRetCode = row.lookup(m_pDBTran);
    }
    if (m_nDBRetCode != 0) {
        m_nxLog.LogMessageV(__func__, NX_LOG_INFO, "Could not find a client with host name [%s] in the DB.",
                            host.c_str());
    } else {
        int rowPort = 0;
        row.getClientId(clientId, m_pDBTran);
        row.getName(clientName, m_pDBTran);
        row.getNXDPort(rowPort, m_pDBTran);
        foundPort = static_cast<unsigned long>(rowPort);
        // With release and build unchanged, the entry adds to or repeats an existing installation,
        // so the row counts as a match whatever its port is.
        if (m_pCache->GetClientPreviousReleaseId() == m_pCache->GetClientReleaseId() &&
            m_pCache->GetClientPreviousBuildId() == m_pCache->GetClientBuildId()) {
            found = true;
            m_nxLog.LogMessageV(__func__, NX_LOG_DEBUG,
                                "Lookup for host name [%s] succeeded with re-install/addition to existing packages",
                                host.c_str());
        } else if (foundPort != port && foundPort != 0) {
            // The row has a port of its own that differs from the given one, so it may be another
            // installation on the same host. Given port 5000 and recorded port 5010, it is a match
            // only if the client has agentless packages.
            bool agentless = false;
            if (NxInstallManagerDBReader(m_pDBTran).isAgentLessPackagesInstalled(clientId, agentless) == 0 &&
                agentless) {
                found = true;
                m_nxLog.LogMessageV(__func__, NX_LOG_DEBUG,
                                    "Lookup for host name [%s] succeeded with agentless client installed",
                                    host.c_str());
            }
        } else {
            // Here the ports are equal or the row has port 0, so nothing speaks against the match.
            found = true;
            m_nxLog.LogMessageV(__func__, NX_LOG_DEBUG,
                                "Lookup for host name [%s] succeeded with NXD port found as [%lu]", host.c_str(),
                                foundPort);
        }
    }
    m_nxLog.LogMessageV(__func__, NX_LOG_DEBUG, "Lookup for host name [%s] succeeded with client name found as [%s]",
                        host.c_str(), clientName.c_str());
    return true;
}

// The counterpart of LookupHostName for the client name. Port and release play no part, so each
// row that is read counts as found. Without a row, hostName, clientId and foundPort keep the
// caller's values.
bool NXInstallManagerClient::LookupClientName(std::string& hostName, bool& found, unsigned long& clientId,
                                              unsigned long& foundPort)
{
    const std::string name = m_pCache->GetClientName();
    NXClient row(name, false, 0);
    found = false;
    m_nxLog.LogMessageV(__func__, NX_LOG_DEBUG, "Looking up client name [%s]", name.c_str());
    m_nDBRetCode = row.lookup(m_pDBTran);
    if (IsDBError()) {
        m_nxLog.LogMessageV(__func__, NX_LOG_ERROR, "Client lookup failed with error [%s]",
                            row.getErrorString(m_nDBRetCode));
        return false;
    }
    if (m_nDBRetCode != 0) {
        m_nxLog.LogMessageV(__func__, NX_LOG_INFO, "Could not find a client with client name [%s] in the DB.",
                            name.c_str());
    } else {
        int rowPort = 0;
        row.getClientId(clientId, m_pDBTran);
        row.getNetworkHostname(hostName, m_pDBTran);
        row.getNXDPort(rowPort, m_pDBTran);
        foundPort = static_cast<unsigned long>(rowPort);
        found = true;
    }
    m_nxLog.LogMessageV(__func__, NX_LOG_DEBUG,
                        "Looking up for client name [%s] succeeded with client host name found as [%s]", name.c_str(),
                        hostName.c_str());
    return true;
}

// Sets condition to 1 for a fresh install, 2 for a host name in use, 3 for a client name in use, 4
// for names of two clients and 5 for a re-install. If only the host is found, on another nonzero
// port and with duplicates not allowed, condition keeps the caller's value. False means that a
// lookup had a database error; a clash still returns true.
bool NXInstallManagerClient::IsAnotherClientExistsWithGivenClientInfo(int& condition, unsigned long& existingClientId)
{
    int portValue = 0;
    if (auto* info = m_pRequestEntry->getObjectAccessor<App::ClientInfo>(
            NXInstallManager::ClientsComposition::clientInfo, false))
        if (auto* client = info->getObjectAccessor<App::Client>(App::ClientInfo::client, false))
            portValue = static_cast<int>(client->getint64(App::Client::nxdPort));
    // The step through unsigned int avoids sign extension: -1 becomes 4294967295 and not a 64-bit
    // value, and the cast to int in LookupHostName turns it back into -1.
    const unsigned long givenPort = static_cast<unsigned long>(static_cast<unsigned int>(portValue));
    ClearError();
    m_nxLog.LogMessage(__func__, NX_LOG_INFO, "Checking if another client with given client name exists.");

    const std::string name = m_pCache->GetClientName();
    const std::string host = m_pCache->GetClientHostName();
    std::string nameOfHost, hostOfName;
    bool hostFound = false, nameFound = false;
    unsigned long idOfHost = 0, idOfName = 0, foundPort = 0;
    if (!LookupHostName(givenPort, nameOfHost, hostFound, idOfHost, foundPort))
        return false;
    m_nxLog.LogMessageV(__func__, NX_LOG_DEBUG,
                        "Given client name [%s], host name [%s]. bHostNameFound [%d] Client name in DB is [%s]",
                        name.c_str(), host.c_str(), hostFound ? 1 : 0, nameOfHost.c_str());
    // foundPort is shared by both lookups and overwritten only if the name is found. Condition 3
    // therefore reports the port of the name's row, while the test for condition 2 still sees the
    // port of the host's row.
    if (!LookupClientName(hostOfName, nameFound, idOfName, foundPort))
        return false;
    m_nxLog.LogMessageV(__func__, NX_LOG_DEBUG,
                        "Given client name [%s], host name [%s]. bClientNameFound [%d] Client host name in DB is [%s]",
                        name.c_str(), host.c_str(), nameFound ? 1 : 0, hostOfName.c_str());

    // Conditions 2 and 3 are warnings for a requirements check that may
    // override the recorded client, errors otherwise.
    const int level =
        m_pCache->GetClientOperation() == NXInstallManager::CHECK_INSTALL_REQUIREMENTS && m_nBlockClientOverride == 0
            ? NXInstallManager::KEL_ERROR_LEVEL_WARNING
            : NXInstallManager::KEL_ERROR_LEVEL_ERROR;
    if (nameFound) {
        // In conditions 3, 4 and 5 the existing client is the one with the given name, even if the
        // host name belongs to another.
        existingClientId = idOfName;
        if (hostFound) {
            // Client "a" is recorded on h1 and client "b" on h2. An entry for "a" on h2 finds both
            // rows but reads h1 from the row of "a", so it is condition 4; "a" on h1 is condition
            // 5.
            if (!sameText(hostOfName, host)) {
                m_nxLog.LogMessageV(__func__, NX_LOG_ERROR,
                                    "There are two separate clients. One has client Name [%s], other has Host Name "
                                    "[%s]. So this combination can not be used.",
                                    name.c_str(), host.c_str());
                condition = 4;
                RecordClientError(NX_MSG_NAMES_OF_TWO_CLIENTS, NXInstallManager::KEL_ERROR_LEVEL_ERROR, name.c_str(),
                                  hostOfName.c_str(), host.c_str(), nameOfHost.c_str());
            } else {
                m_nxLog.LogMessageV(__func__, NX_LOG_INFO,
                                    "Re-installing with same client short name [%s] and host name [%s]", name.c_str(),
                                    host.c_str());
                condition = 5;
            }
        } else {
            m_nxLog.LogMessageV(__func__, NX_LOG_INFO,
                                "Found a client with client name [%s] and host name [%s] in the DB.", name.c_str(),
                                hostOfName.c_str());
            condition = 3;
            // sizeof gives the size of the buffer only while m_szLocText is an array; it would be
            // the size of a pointer otherwise. The buffer is shared with condition 2, so the text
            // is handed over right after it is made.
            EvGetLocText(NX_MSG_CLIENT_NAME_TAKEN_TEXT, m_szLocText, sizeof(m_szLocText),
                         static_cast<unsigned long>(m_pCache->GetLocaleID()), name.c_str(), hostOfName.c_str(),
                         foundPort, host.c_str(), givenPort);
            m_pCache->SetClientError(static_cast<long long>(NX_MSG_CLIENT_NAME_TAKEN), m_szLocText, level);
        }
    } else if (!hostFound || m_pCache->GetAllowDuplicateHostName()) {
        // This also covers a host name that is in use when duplicates are allowed.
        // existingClientId is left unset in both cases.
        m_nxLog.LogMessage(__func__, NX_LOG_INFO, "It is fresh install of new client");
        condition = 1;
    } else if (foundPort == givenPort || foundPort == 0) {
        // The name is new, but the host has a client on the same port or with no port recorded.
        existingClientId = idOfHost;
        m_nxLog.LogMessageV(__func__, NX_LOG_INFO, "Found a client with host name [%s] and short name [%s] in the DB.",
                            host.c_str(), nameOfHost.c_str());
        condition = 2;
        EvGetLocText(NX_MSG_HOST_NAME_TAKEN_TEXT, m_szLocText, sizeof(m_szLocText),
                     static_cast<unsigned long>(m_pCache->GetLocaleID()), host.c_str(), nameOfHost.c_str(), foundPort,
                     name.c_str(), givenPort);
        m_pCache->SetClientError(static_cast<long long>(NX_MSG_HOST_NAME_TAKEN), m_szLocText, level);
    }
    m_nxLog.LogMessageV(__func__, NX_LOG_INFO, "Succeeded with nCondition [%d]", condition);
    return true;
}

// Finds the physical client by its name and puts its id into the cache. Any nonzero lookup code,
// including that for no row, is returned as failure unless the request is a database upgrade.
int NXInstallManagerClient::CheckIfPhysicalClientExistsInDB()
{
    const std::string physical = m_pCache->GetPhysicalClientName();
    NXClient row(physical, false, 0);
    m_nDBRetCode = row.lookup(m_pDBTran);
    if (m_nDBRetCode != 0) {
        m_nxLog.LogMessageV(__func__, NX_LOG_ERROR,
                            "Client Lookup failed for client name [%s]. Error Code [%d] Error String [%s]",
                            physical.c_str(), m_nDBRetCode, row.getErrorString(m_nDBRetCode));
        // An upgrade goes on without the physical client. Its id in the cache is not touched here,
        // and m_nDBRetCode still holds the lookup's code.
        if (m_pCache->GetRequestType() == NXInstallManager::RequestType_DB_UPGRADE) {
            m_nxLog.LogMessage(__func__, NX_LOG_INFO, "return true for DBUpgrade");
            return 0;
        }
        return m_nDBRetCode;
    }
    unsigned long physicalId = 0;
    row.getClientId(physicalId, m_pDBTran);
    m_pCache->SetPhysicalClientId(static_cast<int>(physicalId));
    m_nxLog.LogMessageV(__func__, NX_LOG_INFO,
                        " Physical client (Name [%s]/client ID [%d]) is associated with virtual client [%s]",
                        physical.c_str(), static_cast<int>(physicalId), m_pCache->GetClientName().c_str());
    return 0;
}
