#pragma once
// The steps of the client worker's two checks, each callable on its own: the
// existence check (NXInstallManagerClient::CheckIfClientExistInDB) and the
// install rules (NXInstallManagerClient::IsClientInstallAllowed). A step that
// answers false refuses the entry or failed: the entry's error is recorded
// where the refusal has a message; otherwise SetError's text or a log line
// says why.
#include <memory>
#include <string>

#include "foundation/NXInstallLog.h"
#include "foundation/NxInstallMgrCache.h"
#include "platform/message/NXInstallManagerMessages.h"

class ClientProperties;
class DBtran;
class NXClient;
class NXInstallManagerClient;

// What the steps work on: the worker (its errors, lookups and other public
// operations), and the parts of its state the checks read and set: its
// request and response entries, its cache, transaction and logger, its last
// database result, the client row and property record the identity check
// builds, the override-blocking setting the install rules read, and whether
// the entry's client is virtual. Made by NXInstallManagerClient::StepContext.
struct ClientCheck {
    NXInstallManagerClient& worker;
    NXCache& cache;
    DBtran* tran;
    NXKelLog& log;
    NXInstallManager::ClientsComposition* request;
    NXInstallManager::ClientsComposition* response;
    int& dbRetCode;
    std::unique_ptr<NXClient>& client;
    std::unique_ptr<ClientProperties>& props;
    unsigned long& blockClientOverride;
    const bool& virtualClient;
};

// The steps of the existence check, in its order.
namespace clientidentity {

// The recorded client that the request's laptop re-association or the
// entry's names give (0: none), with the check's client row built: 0, -1, or
// the code of the failed lookup by names.
int findCandidateClient(ClientCheck& c, unsigned long& clientId);
// A reinstall by name renames the recorded client when it must; otherwise
// the candidate becomes the cache's client and, for an install or its
// requirement check, its names are held against the entry's (`name`).
bool matchCandidateClient(ClientCheck& c, unsigned long clientId, const std::string& name);
// Refuses the Hubnode's own client unless both names are its own.
bool checkHubnodeNamesMatch(ClientCheck& c, unsigned long clientId, const std::string& name, const std::string& host,
                            bool bothMatch);
// Turns the override-client-info flag on when the setting
// "dForceClientOverride" allows it for these names.
void forceClientOverrideIfSet(ClientCheck& c, bool namesMatch, bool bothMatch, const std::string& host,
                              const std::string& rowHost);
// A renamed recorded client leaves the entry a new client (`clientId` 0).
bool startNewClientIfRenamed(ClientCheck& c, unsigned long& clientId);
// The names of a new client: the rules of new names, and none of the
// Hubnode's.
bool checkNamesOfNewClient(ClientCheck& c);
bool checkNewClientNameRules(ClientCheck& c, const std::string& newName, const std::string& newHost);
bool checkNewClientNamesNotHubnodes(ClientCheck& c, const std::string& newName, const std::string& newHost);
// Refuses the entry for a name that broke the rules of names (also for the
// names of a client entity): logs "The ATTRIBUTE of HOLDER is FAULT." under
// `function` and answers "A name has invalid values in the XML"; always
// false.
bool refuseInvalidName(ClientCheck& c, const char* function, const char* holder, const char* attribute,
                       const char* fault);
// What the client row and its operating system say of the recorded client,
// into the cache, which marks the client recorded.
bool readRecordedClient(ClientCheck& c, unsigned long clientId);
// What the recorded client's property record says, into the cache.
bool readRecordedClientProperties(ClientCheck& c, unsigned long clientId);

} // namespace clientidentity

// The steps of the install rules, in their order. Only the rules with a
// message record the entry's error.
namespace clientrules {

// The answer of a worker without initialisation: true only for a database
// upgrade.
bool answerInstallCheckUninitialised(ClientCheck& c, int requestType);
// The OS id of the entry's operating system into `osId` and the cache;
// `osId` stays as given when the entry has none.
bool checkEntryOperatingSystem(ClientCheck& c, int& osId);
// The release id of the request's release string.
bool lookUpEntryRelease(ClientCheck& c, const std::string& release, int& releaseId);
// Tru64 only up to the last release for old systems.
bool checkTru64Release(ClientCheck& c, int releaseId, int osId);
// A supported release becomes the client's release in the cache.
bool checkReleaseSupported(ClientCheck& c, int releaseId, const std::string& release);
// Windows 2000 server only up to the last release for old systems.
bool checkWindows2000Release(ClientCheck& c, int releaseId, int osId);
bool checkEntryBinarySet(ClientCheck& c);
// A fresh install, reinstall, upgrade (which sets the upgrade bit) or a
// downgrade of a client without packages and backup data; any other
// downgrade is refused.
bool checkReleaseAgainstRecord(ClientCheck& c, int releaseId, const std::string& clientName);
// Whether the recorded, not virtual client has no packages installed.
bool isDiscoveredClient(ClientCheck& c, unsigned long clientId, const std::string& clientName);
// Reads the Hubnode's override blocking for an installer's reinstall of a
// base package without an upgrade.
void readOverrideBlocking(ClientCheck& c, unsigned long clientId, int operation, int requestType);
// Refuses names another client has (conditions 2 to 4), or a reinstall
// (condition 5) while override blocking is on.
bool checkNoOtherClientWithNames(ClientCheck& c, int operation, bool packagesAbsent, const std::string& clientName);
bool checkClusterChange(ClientCheck& c, unsigned long clientId, bool packagesAbsent, const std::string& clientName);
// The application processor's pre-install checks, for a requirement check.
bool checkPackagesInstallAllowed(ClientCheck& c, int operation);
// A virtual client's install needs its physical client recorded.
bool checkPhysicalNodeOfVirtual(ClientCheck& c, int operation, const std::string& clientName);
bool checkOSConversion(ClientCheck& c, unsigned long clientId, const std::string& clientName);
// Lists in the response the packages an upgrade adds, for a requirement
// check.
void listPackagesUpgradeAdds(ClientCheck& c, unsigned long clientId, int operation, const std::string& clientName);
bool checkNotRegisteredAsOrbis(ClientCheck& c, unsigned long clientId, const std::string& clientName);

} // namespace clientrules
