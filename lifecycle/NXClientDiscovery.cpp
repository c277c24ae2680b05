// What remote clients report about themselves: their configuration classified
// for discovery, membership of another domain, and their package lists synced.
#include "lifecycle/NXClientDiscovery.h"

#include <strings.h>

#include <memory>
#include <string>
#include <utility>

#include "foundation/NXInstallLog.h"
#include "include/NXInstallManagerApi.h"
#include "lifecycle/NXRemoteClientRequest.h"
#include "platform/appmodel/NXClient.h"
#include "platform/appmodel/NXHubnodeIds.h"
#include "platform/imdb/NXKelPackageIds.h"
#include "platform/message/AppMessages.h"
#include "platform/message/NxEntitiesMessages.h"

namespace {

using NXInstallManager::ClientSetup;
using NXInstallManager::ClientsComposition;
using NXInstallManager::KELError;
using NxEntities::ClientEntity;

// The release that discovered clients must report, when they report one.
constexpr const char* kExpectedReleases[] = {"11.0", "11"};

// Compares whole texts without regard to case, so "HN1" equals "hn1" but "11.0.1" does not equal
// "11.0". Two empty texts are equal, which the callers have to allow for when a Hubnode name may
// be missing on both sides.
bool sameText(const std::string& a, const std::string& b)
{
    return ::strcasecmp(a.c_str(), b.c_str()) == 0;
}

// Follows entry, clientInfo, client and gives null as soon as a link is missing. The result points
// into the entry, so it is valid no longer than the entry itself.
const CNMessageBase* reportedClient(const CNMessageBase& entry)
{
    const CNMessageBase* info = entry.getObjectAccessor(ClientsComposition::clientInfo);
    return info ? info->getObjectAccessor(App::ClientInfo::client) : nullptr;
}

// The reported client entity when it carries a client name, else null.
const CNMessageBase* namedEntity(const CNMessageBase& entry)
{
    const CNMessageBase* client = reportedClient(entry);
    const CNMessageBase* entity = client ? client->getObjectAccessor(App::Client::clientEntity) : nullptr;
    // Tests that the name field is present, not that it holds text: a name that is set but empty
    // still passes here.
    return entity && entity->isSet(ClientEntity::clientName) ? entity : nullptr;
}

// The Hubnode host name recorded here for the client of that name; empty
// when there is no such client.
std::string recordedHubnodeHost(const std::string& clientName, NXKelLog& log, const char* function)
{
    NXClient client(clientName, false, 0);
    const int rc = client.lookup(nullptr);
    log.LogMessageV(function, NX_LOG_DEBUG, "Client lookup for %s returned code %d", clientName.c_str(), rc);
    std::string host;
    // A failed lookup leaves the host empty instead of reporting an error. To the callers, a
    // client unknown here therefore differs from one that reports any Hubnode name.
    if (rc == 0)
        client.getHubnodeHostName(host, nullptr);
    return host;
}

// A linear search by package id. An entry without an id is passed over, so the value read from an
// unset field can never count as a match.
bool hasPackage(const CNMessageList& packages, long long id)
{
    for (const CNMessageBase& package : packages)
        if (package.isSet(NXInstallManager::PackageInformation::packageId) &&
            package.getint64(NXInstallManager::PackageInformation::packageId) == id)
            return true;
    return false;
}

using Classifier = void (*)(ClientsComposition*, unsigned long&);

// Sends the request and writes each answering client's status into its
// entry's error code.
int classifyRemoteClients(void* request, CNMessageBase** response, Classifier classify, const char* function,
                          const char* start, const char* done)
{
    NXKelLog log;
    log.LogMessage(function, NX_LOG_DEBUG, start);
    // A failed send ends the call with the sender's own code, before the response is read, so the
    // classifier runs for no entry.
    if (const int rc = SendNXInstallRequestToClient(request, response, false); rc != 0)
        return rc;
    log.LogXML(function, *response, NX_LOG_DEBUG, NX_XML_RESPONSE);
    if (CNMessageList* entries = (*response)->getlistobject(ClientSetup::clients, false)) {
        for (CNMessageBase& item : *entries) {
            auto& entry = static_cast<ClientsComposition&>(item);
            const CNMessageBase* error = std::as_const(entry).getObjectAccessor(ClientsComposition::error);
            // An entry that already carries an error of this level keeps it unchanged. Classifying
            // it would overwrite its error code with a discovery status and hide that the client
            // was not reached.
            if (error && error->getint64(KELError::errorLevel) == NXInstallManager::KEL_ERROR_LEVEL_ERROR) {
                const CNMessageBase* entity = namedEntity(entry);
                log.LogMessageV(function, NX_LOG_DEBUG, "Skipping client %s, as it could not be reached",
                                entity ? entity->getstring(ClientEntity::clientName).c_str() : "");
                continue;
            }
            // Starts from the "not valid" status, so an entry would never be given an
            // uninitialised code if a classifier left the status alone.
            unsigned long status = DISCOVERY_NOT_VALID;
            classify(&entry, status);
            entry.setXmlWriteFlag(true);
            // Creates the error object when the entry has none and sets just its code. The code is
            // a status here, not necessarily a failure: 101 marks a base listener, and 0 from the
            // membership check means not foreign.
            entry.getObjectAccessor<KELError>(ClientsComposition::error, true)
                ->setint64(KELError::errorCode, static_cast<std::int64_t>(status));
        }
    }
    log.LogXML(function, *response, NX_LOG_DEBUG, NX_XML_RESPONSE);
    log.LogMessage(function, NX_LOG_DEBUG, done);
    return 0;
}

} // namespace

// The checks run in a fixed order and the first that applies decides: version, seed package, base
// listener, then not valid. For example, a client with the seed package but another build gets
// 102, not 100, because the version is compared before the packages are looked at.
void GetClientConfigurationStatus(ClientsComposition* entry, unsigned long& status)
{
    const char* function = "GetClientConfigurationStatus";
    NXKelLog log;
    log.LogMessage(function, NX_LOG_DEBUG, "Checking the client status");
    const CNMessageBase* entity = entry ? namedEntity(*entry) : nullptr;
    if (!entity) {
        log.LogMessage(function, NX_LOG_ERROR, "client information is missing in the XML");
        status = DISCOVERY_NOT_VALID;
        return;
    }
    const CNMessageBase* components = entry->getObjectAccessor(ClientsComposition::components);
    const CNMessageList* packages =
        components ? components->getlistobject(NXInstallManager::Components::packages) : nullptr;
    // A missing list is refused here, but an empty one goes on. It matches no package below and
    // ends as "not valid", unless the version check decides first.
    if (!packages) {
        log.LogMessage(function, NX_LOG_ERROR, "client composition is missing in the XML");
        status = DISCOVERY_NOT_VALID;
        return;
    }
    const std::string& clientName = entity->getstring(ClientEntity::clientName);
    log.LogMessageV(function, NX_LOG_DEBUG, "Checking the status client for %s", clientName.c_str());

    // The version is compared only when the client reports one; without it the packages alone
    // decide. The client pointer needs no null check because namedEntity has already followed the
    // same path successfully.
    if (const CNMessageBase* version = reportedClient(*entry)->getObjectAccessor(App::Client::versionInfo)) {
        const CNMessageBase* release = version->getObjectAccessor(App::VersionInfo::release);
        // Version information without a release gives an empty text, which matches neither
        // expected release, so such a client is classified as 102.
        const std::string releaseText =
            release ? release->getstring(NxEntities::ReleaseEntity::releaseString) : std::string();
        bool releaseMatches = false;
        for (const char* expected : kExpectedReleases)
            releaseMatches = releaseMatches || sameText(releaseText, expected);
        // Build and release must both match: the right build with release "10.0" is still 102, and
        // so is release "11" with another build.
        if (!sameText(version->getstring(App::VersionInfo::buildString), NX_CURRENT_BUILD_STRING) || !releaseMatches) {
            log.LogMessage(function, NX_LOG_DEBUG, "HN version does not match with client version");
            status = DISCOVERY_OTHER_ORBIS_OR_RELEASE;
            return;
        }
    }
    // Tested before the listener packages, so a client that has both package 2 and package 1 is
    // reported as 100.
    if (hasPackage(*packages, NX_PACKAGE_WINDOWS_BASE_SEED)) {
        log.LogMessage(function, NX_LOG_DEBUG, "Client has base seed package installed");
        status = DISCOVERY_SEED_PACKAGE_INSTALLED;
        return;
    }
    bool baseListener = false;
    // One of the listed packages is enough; they need not all be installed.
    for (long long id : NX_LISTENER_BASE_PACKAGES)
        baseListener = baseListener || hasPackage(*packages, id);
    if (baseListener) {
        const std::string recorded = recordedHubnodeHost(clientName, log, function);
        const std::string& reported = entity->getstring(ClientEntity::hnHostName);
        // Must come before the comparison with the recorded host. For a client unknown here the
        // recorded host is empty too, and an empty reported name would then compare equal and pass
        // as a base listener (101) instead of decoupled (103). The literal text "(null)" counts as
        // no name.
        if (reported.empty() || reported == "(null)") {
            log.LogMessage(function, NX_LOG_DEBUG, "Client is installed in decoupled mode");
            status = DISCOVERY_DECOUPLED;
        } else if (!sameText(reported, recorded)) {
            log.LogMessage(function, NX_LOG_DEBUG, "Client is installed to foreign orbis.");
            // Also the result for a client that names a Hubnode but is not recorded here: "hn1"
            // against an empty recorded host gives 102.
            status = DISCOVERY_OTHER_ORBIS_OR_RELEASE;
        } else {
            log.LogMessage(function, NX_LOG_DEBUG, "Client is installed as base listener");
            status = DISCOVERY_BASE_LISTENER;
        }
        return;
    }
    log.LogMessage(function, NX_LOG_ERROR, "Client is not installed in any of the valid conditions");
    status = DISCOVERY_NOT_VALID;
}

void IsPartOfForeignOrbis(ClientsComposition* entry, unsigned long& status)
{
    const char* function = "IsPartOfForeignOrbis";
    NXKelLog log;
    log.LogMessage(function, NX_LOG_DEBUG, "Checking if the client is part of foreign orbis");
    // Stands as the "not foreign" answer unless one of the checks below replaces it.
    status = 0;
    const CNMessageBase* entity = entry ? namedEntity(*entry) : nullptr;
    if (!entity) {
        log.LogMessage(function, NX_LOG_ERROR, "client information is missing in the XML");
        status = DISCOVERY_NOT_VALID;
        return;
    }
    const std::string& clientName = entity->getstring(ClientEntity::clientName);
    log.LogMessageV(function, NX_LOG_DEBUG, "Checking the status client for %s", clientName.c_str());
    const std::string recorded = recordedHubnodeHost(clientName, log, function);
    // Unlike the classification above, an empty reported name has no case of its own. Against a
    // recorded "hn1" it gives 102; against an empty recorded host the two are equal and the status
    // stays 0.
    if (!sameText(entity->getstring(ClientEntity::hnHostName), recorded)) {
        log.LogMessage(function, NX_LOG_DEBUG, "Client is installed to foreign orbis.");
        status = DISCOVERY_OTHER_ORBIS_OR_RELEASE;
    }
}

// The return value tells whether the exchange worked, not what was found: 0 can go with entries of
// status 200. Callers read each client's result from its entry's error code.
extern "C" NX_EXPORT int RetrieveRemoteClientConfigForDiscovery(void* request, CNMessageBase** response)
{
    return classifyRemoteClients(request, response, &GetClientConfigurationStatus,
                                 "RetrieveRemoteClientConfigForDiscovery", "Got request for remote client discovery",
                                 "Successfully sent/received data");
}

extern "C" NX_EXPORT int CheckClientPartOfForeignOrbis(void* request, CNMessageBase** response)
{
    return classifyRemoteClients(request, response, &IsPartOfForeignOrbis, "CheckClientPartOfForeignOrbis",
                                 "Got request to identify if its part of another orbis",
                                 "Successfully sent/received data to to identify if the client is part of another "
                                 "orbis");
}

// Works in two stages: the clients are asked for their package lists, then their answer is turned
// into a synchronisation request and processed on this Hubnode. Every failure returns -1, with the
// cause in the log.
extern "C" NX_EXPORT int SynchPackagesWithRemoteClients(CNMessageBase* request, CNMessageBase** response)
{
    const char* function = "SynchPackagesWithRemoteClients";
    NXKelLog log;
    log.LogMessage(function, NX_LOG_DEBUG, "Got request for remote client synchronization");
    if (!response)
        return -1;

    // Each report is applied to the client it was asked of: every entry
    // names that client, and the answer is taken only when it names the same
    // client (the pairing rule of SendNXInstallRequestToClient).
    if (request && request->getTagID() == ClientSetup::classId)
        if (const CNMessageList* entries = std::as_const(*request).getlistobject(ClientSetup::clients))
            for (const CNMessageBase& entry : *entries) {
                const CNMessageBase* client = reportedClient(entry);
                const CNMessageBase* entity = client ? client->getObjectAccessor(App::Client::clientEntity) : nullptr;
                if (entity && entity->getstring(ClientEntity::clientName).empty()) {
                    log.LogMessage(function, NX_LOG_ERROR, "A client to synchronize is not named");
                    // One entry with an empty name fails the whole request, before any client is
                    // contacted.
                    return -1;
                }
            }

    CNMessageBase* fetched = nullptr;
    const int sent = SendNXInstallRequestToClient(request, &fetched, false);
    // Takes ownership at once, so the answer is freed on every return below, including the one for
    // a send that failed but still delivered an answer.
    std::unique_ptr<CNMessageBase> remote(fetched);
    if (!remote) {
        log.LogMessage(function, NX_LOG_ERROR, "There was no response recieved from remote clients");
        return -1;
    }
    const CNMessageBase* error = std::as_const(*remote).getObjectAccessor(ClientSetup::error);
    // Either sign of failure is enough: the sender's result or a non-zero request-level code in
    // the answer. Nothing has been applied here at this point.
    if (sent != 0 || (error && error->isSet(KELError::errorCode) && error->getint64(KELError::errorCode) != 0)) {
        log.LogMessage(function, NX_LOG_ERROR, "Failed to get package list from remote client");
        return -1;
    }
    log.LogMessage(function, NX_LOG_DEBUG, "Successfully fetched remote client config");
    log.LogXML(function, remote.get(), NX_LOG_DEBUG, NX_XML_RESPONSE);

    // The answer itself becomes the request, so the reported package lists go on without being
    // copied. It stays owned by `remote`, which outlives the processing call.
    auto& sync = static_cast<ClientSetup&>(*remote);
    sync.setint64(ClientSetup::stopOnFailure, 0);
    sync.setint64(ClientSetup::operationType, NXInstallManager::SYNC_PACKAGE_INFO);
    // The Hubnode information comes from the caller's request and takes the place of what the
    // answer holds; if the request has none, the answer's stays.
    if (const CNMessageBase* hubnode = std::as_const(*request).getObjectAccessor(ClientSetup::hubnodeInfo))
        sync.setObjectAccessor(ClientSetup::hubnodeInfo, *hubnode);
    // The first point at which the caller's response is handed on to be filled; the earlier
    // returns leave it as it was.
    if (ProcessClientSetupRequestOnHN(&sync, response) != 0) {
        log.LogMessage(function, NX_LOG_DEBUG, "Failed to synch packages with remote clients");
        return -1;
    }
    log.LogXML(function, *response, NX_LOG_DEBUG, NX_XML_RESPONSE);
    log.LogMessage(function, NX_LOG_DEBUG, "Successfully sent/received data");
    return 0;
}
