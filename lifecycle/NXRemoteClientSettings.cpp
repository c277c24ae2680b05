// Settings of one remote client reached by a request of one entry: its Hubnode
// and names, the addresses it reports and its time zone.
#include "lifecycle/NXRemoteClientSettings.h"
#include "include/NXInstallManagerApi.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>

#include "foundation/NXInstallLog.h"
#include "foundation/NXInstallRequestUtils.h"
#include "lifecycle/NXRemoteClientRequest.h"
#include "platform/appmodel/NXClient.h"
#include "platform/message/AppMessages.h"
#include "platform/message/NXInstallManagerMessages.h"
#include "platform/message/NxEntitiesMessages.h"
#include "platform/security/NXKelEncrypt.h"
#include "platform/security/NxFwCtrlClnt.h"

namespace {

using NXInstallManager::ClientSetup;
using NXInstallManager::ClientsComposition;
using NxEntities::ClientEntity;

// Null and the empty string both count as not given. Callers here pass unused arguments either
// way, and the test also has to come before a pointer is turned into a std::string, which must not
// be built from null.
bool given(const char* text)
{
    // The null test stands first because the second half reads through the pointer.
    return text != nullptr && *text != '\0';
}

// A request of `operation` with one entry, whose client record it gives.
App::Client* singleEntry(ClientSetup& request, long long operation)
{
    // Starts the request with one appended entry and creates the nested records down to the
    // client. The returned pointer leads into `request`, so it is good only while the request
    // lives, and what the caller writes through it becomes part of what is sent.
    request.setXmlWriteFlag(true);
    request.setint64(ClientSetup::operationType, operation);
    auto& entry = static_cast<ClientsComposition&>(request.getlistobject(ClientSetup::clients, true)->append());
    auto* info = entry.getObjectAccessor<App::ClientInfo>(ClientsComposition::clientInfo, true);
    return info->getObjectAccessor<App::Client>(App::ClientInfo::client, true);
}

// Creates the entity on first use and gives the existing one afterwards, so repeated calls on one
// client record add to the same names.
ClientEntity* entityOf(App::Client& client)
{
    return client.getObjectAccessor<ClientEntity>(App::Client::clientEntity, true);
}

// Sends the request to its client; the merged response's request-level code
// (-1 also when the request could not be sent at all).
long exchange(ClientSetup& request, std::unique_ptr<CNMessageBase>& response)
{
    // Stays null when the send produces no response. The send's own return value is not looked at:
    // a missing response already ends as -1 below.
    CNMessageBase* out = nullptr;
    SendNXInstallRequestToClient(&request, &out, false);
    // Takes ownership at once, so the response is freed on every way out of the caller, failures
    // included.
    response.reset(out);
    // The class tag is checked before the cast, because a response of another class must not be
    // read as a ClientSetup. A result of 0 therefore also promises the caller a non-null response,
    // which GetRemoteIPs and GetRemoteClientTimeZoneInfo dereference without another test.
    return response && response->getTagID() == ClientSetup::classId
               ? GetKELErrorCodeFromXML(static_cast<ClientSetup*>(response.get()))
               : -1;
}

// The client record of the merged response's first entry, or null.
const CNMessageBase* firstClient(const CNMessageBase& response, bool& hasEntries)
{
    // `hasEntries` separates two reasons for a null result: an answer without entries, and an
    // entry that carries no client record. GetRemoteIPs treats the two differently. The pointer
    // returned leads into `response` and must not outlive it.
    const CNMessageList* entries = response.getlistobject(ClientSetup::clients);
    hasEntries = entries && !entries->empty();
    if (!hasEntries)
        return nullptr;
    // The accessors are called without the create argument here, so a part the client left out
    // comes back as null instead of being added to the answer.
    const CNMessageBase* info = (*entries)[0].getObjectAccessor(ClientsComposition::clientInfo);
    return info ? info->getObjectAccessor(App::ClientInfo::client) : nullptr;
}

void copyName(char (&into)[264], const std::string& name)
{
    // Taking the array by reference keeps its size known, so `sizeof into` is 264 and not the size
    // of a pointer. At most 263 characters are copied: a name of 300 loses its last 37 and the
    // terminator lands at index 263, while a name of 5 puts it at index 5.
    const std::size_t size = std::min(name.size(), sizeof into - 1);
    std::memcpy(into, name.data(), size);
    into[size] = '\0';
}

// The host name, its compared form and the port of a client record.
struct ClientAddress {
    // An empty host means that no client was found to send to, and RemoteClientUpdate refuses to
    // go on with it.
    std::string host;
    // The form under which the firewall configuration is asked to find the client; the request
    // itself carries `host`.
    std::string mangled;
    // 0 stands for unknown and is not put into the request.
    int port = 0;
};

// The results of the three reads are not checked here. The caller judges by what arrived: an empty
// host ends the update, an empty compared form is rebuilt from the host, and a port of 0 is left
// out.
void readAddress(NXClient& client, ClientAddress& address, DBtran* tran)
{
    client.getNetworkHostname(address.host, tran);
    client.getNetworkHostnameMangled(address.mangled, tran);
    client.getNXDPort(address.port, tran);
}

std::string lowerCase(std::string text)
{
    // The character goes through unsigned char because std::tolower is undefined for negative
    // values, which a plain char can hold for bytes above 127.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

} // namespace

// Builds the request, sends it and reduces the answer to true or false. It works from its
// arguments alone and reads no client record, whereas RemoteClientUpdate looks the client up
// first.
bool UpdateRemoteClient(const char* clientHostName, const char* hubnodeClientName, const char* hubnodeHostName,
                        const char* newHubnodeName, const char* newClientName, char* clientPassword,
                        const char* jobResultsDir)
{
    const char* function = "UpdateRemoteClient";
    NXKelLog log;
    // Null arguments are replaced by empty text because %s must not receive a null pointer. The
    // password is left out of the line.
    log.LogMessageV(function, NX_LOG_INFO,
                    "Received a request to update remote client with HN name [%s], client name [%s], job result dir "
                    "[%s]",
                    newHubnodeName ? newHubnodeName : "", newClientName ? newClientName : "",
                    jobResultsDir ? jobResultsDir : "");
    // The last four are tested for null, not for emptiness. With newClientName as "" and the other
    // three null the call goes ahead, but the client name stays unset further down and the request
    // carries just the Hubnode's names and the client's host name.
    if (!clientHostName || !hubnodeClientName ||
        (!newHubnodeName && !newClientName && !clientPassword && !jobResultsDir)) {
        log.LogMessage(function, NX_LOG_ERROR, "Invalid input");
        return false;
    }
    ClientSetup request;
    App::Client* client = singleEntry(request, NXInstallManager::UPDATE_REMOTE_CLIENT);
    auto* hubnode = request.getObjectAccessor<NXInstallManager::HubnodeInfo>(ClientSetup::hubnodeInfo, true)
                        ->getObjectAccessor<ClientEntity>(NXInstallManager::HubnodeInfo::hubnodeClient, true);
    hubnode->setstring(ClientEntity::hostName, hubnodeHostName ? hubnodeHostName : "");
    // The Hubnode's name is part of every such request. A call that changes just the password
    // repeats the current name from hubnodeClientName.
    hubnode->setstring(ClientEntity::clientName, given(newHubnodeName) ? newHubnodeName : hubnodeClientName);
    ClientEntity* entity = entityOf(*client);
    entity->setstring(ClientEntity::hostName, clientHostName);
    // From here on, values that were not given stay unset instead of being sent as empty text, so
    // the request does not ask for a name, password or directory to become empty.
    if (given(newClientName))
        entity->setstring(ClientEntity::clientName, newClientName);
    // The password goes into the request as it came. Unlike RemoteClientUpdate, which encrypts a
    // password first, this function expects the caller to hand in the stored form.
    if (given(clientPassword))
        client->setstring(App::Client::password, clientPassword);
    if (given(jobResultsDir))
        client->getObjectAccessor<App::FilePath>(App::Client::jobResultsDir, true)
            ->setstring(App::FilePath::path, jobResultsDir);

    std::unique_ptr<CNMessageBase> response;
    if (exchange(request, response) != 0) {
        log.LogMessage(function, NX_LOG_ERROR, "Failed to update remote client.");
        return false;
    }
    log.LogMessageV(function, NX_LOG_INFO, "Successfully updated client %s", clientHostName);
    return true;
}

bool GetRemoteIPs(const char* clientHostName, std::vector<std::string>& addresses)
{
    const char* function = "GetRemoteIPs";
    NXKelLog log;
    log.LogMessageV(function, NX_LOG_INFO, "Received a request to get remote IPs for client [%s]",
                    clientHostName ? clientHostName : "");
    ClientSetup request;
    App::Client* client = singleEntry(request, NXInstallManager::GET_REMOTE_IPS);
    // A null host name is sent as an empty one. Nothing is refused before sending here; the
    // outcome rests on the code that `exchange` returns.
    entityOf(*client)->setstring(ClientEntity::hostName, clientHostName ? clientHostName : "");
    std::unique_ptr<CNMessageBase> response;
    if (exchange(request, response) != 0) {
        log.LogMessageV(function, NX_LOG_ERROR, "Failed to get remote IPs for client [%s]",
                        clientHostName ? clientHostName : "");
        return false;
    }
    bool hasEntries = false;
    const CNMessageBase* reported = firstClient(*response, hasEntries);
    // An entry without an address list empties the caller's vector, since the client answered and
    // named none. An answer without entries says nothing about the addresses, so the vector keeps
    // its content. With {"a"} passed in, the first case gives {} and the second {"a"}; both return
    // true.
    if (hasEntries) {
        addresses.clear();
        if (const std::vector<std::string>* list =
                reported ? reported->getliststring(App::Client::ipAddresses) : nullptr)
            addresses = *list;
    }
    log.LogMessageV(function, NX_LOG_INFO, "Successfully returned [%d] IPs", static_cast<int>(addresses.size()));
    return true;
}

bool GetRemoteClientTimeZoneInfo(const char* clientHostName, unsigned long, KEL_TimeZoneInfo_t& timeZone)
{
    const char* function = "GetRemoteClientTimeZoneInfo";
    NXKelLog log;
    log.LogMessageV(function, NX_LOG_INFO, "Received a request to get the time zone of client [%s]",
                    clientHostName ? clientHostName : "");
    ClientSetup request;
    App::Client* client = singleEntry(request, NXInstallManager::GET_REMOTE_TIME_ZONE);
    entityOf(*client)->setstring(ClientEntity::hostName, clientHostName ? clientHostName : "");
    std::unique_ptr<CNMessageBase> response;
    if (exchange(request, response) != 0) {
        log.LogMessageV(function, NX_LOG_ERROR, "Failed to get the time zone of client [%s]",
                        clientHostName ? clientHostName : "");
        return false;
    }
    bool hasEntries = false;
    const CNMessageBase* reported = firstClient(*response, hasEntries);
    // `zone` is null when the answer has no entry, no client record or no time zone. The three
    // cases end alike, with the structure untouched and the result true, so a caller who must tell
    // them from a real answer has to preset the structure.
    if (const CNMessageBase* zone = reported ? reported->getObjectAccessor(App::Client::timeZone) : nullptr) {
        using App::TimeZone;
        timeZone.bias = zone->getint64(TimeZone::bias);
        // Names too long for the structure are cut, not refused.
        copyName(timeZone.standardName, zone->getstring(TimeZone::standardName));
        // The message holds 64-bit numbers and the structure 32-bit ones, hence the casts. The
        // position in the array fixes the meaning: the day of the week at index 2 comes before the
        // day at index 3.
        timeZone.standardDate[0] = static_cast<std::int32_t>(zone->getint64(TimeZone::standardDateYear));
        timeZone.standardDate[1] = static_cast<std::int32_t>(zone->getint64(TimeZone::standardDateMonth));
        timeZone.standardDate[2] = static_cast<std::int32_t>(zone->getint64(TimeZone::standardDateWeekday));
        timeZone.standardDate[3] = static_cast<std::int32_t>(zone->getint64(TimeZone::standardDateDay));
        timeZone.standardBias = zone->getint64(TimeZone::standardBias);
        copyName(timeZone.daylightName, zone->getstring(TimeZone::daylightName));
        timeZone.daylightDate[0] = static_cast<std::int32_t>(zone->getint64(TimeZone::daylightDateYear));
        timeZone.daylightDate[1] = static_cast<std::int32_t>(zone->getint64(TimeZone::daylightDateMonth));
        timeZone.daylightDate[2] = static_cast<std::int32_t>(zone->getint64(TimeZone::daylightDateWeekday));
        timeZone.daylightDate[3] = static_cast<std::int32_t>(zone->getint64(TimeZone::daylightDateDay));
        timeZone.daylightBias = zone->getint64(TimeZone::daylightBias);
    }
    log.LogMessage(function, NX_LOG_INFO, "Successfully got client timezone info");
    return true;
}

// Finds the client's address, builds a one-entry update request, sends it and then renames the
// Hubnode in the firewall configuration. Returns 0 when the client took the update and -1 for
// unusable input, a failed encryption or a failed exchange. Text arguments may be null or empty,
// which both mean not given.
extern "C" NX_EXPORT int RemoteClientUpdate(int clientId, char* newHubnodeName, char* hubnodeHostName,
                                            char* reportClientName, char* remoteHostName, char* clientPassword,
                                            const char* jobResultsDir, void* transaction, unsigned long ciServerValue1,
                                            unsigned long ciServerValue2, bool alternateEntity, const char* clientName,
                                            const char* physicalNodeHostName, const char* hubnodeEntityNewName,
                                            const char* altClientName, const char* altHostName)
{
    const char* function = "RemoteClientUpdate";
    NXKelLog log("NxInstallMgr");
    // Serves the lookups of client records below. The function neither commits nor rolls it back.
    auto* tran = static_cast<DBtran*>(transaction);

    // The client: by id, else by name, else by the remote host name.
    ClientAddress address;
    // Filled only for a client chosen by id together with a physical node host name. Being
    // non-empty is later the sign to address the physical machine, so physicalNodeHostName has no
    // effect when the client is found by name or host.
    std::string recordName;
    // The first usable key decides and the others are not tried. With clientId 12 and clientName
    // "x", client 12 is read even if it turns out to have no host name; with clientId 0 or -1 the
    // name is used.
    if (clientId > 0) {
        NXClient client(static_cast<unsigned long>(clientId));
        readAddress(client, address, tran);
        if (given(physicalNodeHostName))
            client.getName(recordName, tran);
    } else if (given(clientName)) {
        NXClient client(clientName, false, 0);
        readAddress(client, address, tran);
    } else if (given(remoteHostName)) {
        // A host with no stored host name can still be reached, because the name given by the
        // caller then stands in for it.
        NXClient client = NXClient::byHostName(remoteHostName);
        readAddress(client, address, tran);
        if (address.host.empty())
            address.host = remoteHostName;
    }
    // This test comes before the override below, so a client found by id or name needs a host name
    // of its own even when remoteHostName is given.
    if (address.host.empty()) {
        log.LogMessage(function, NX_LOG_ERROR, "Invalid input parameters");
        return -1;
    }
    log.LogMessageV(function, NX_LOG_INFO, "Start to update remote client info for [%s]", address.host.c_str());
    // A given remote host name wins over the stored one for the route to the client. The compared
    // form and the port read from the record are kept.
    if (given(remoteHostName)) {
        address.host = remoteHostName;
        log.LogMessageV(function, NX_LOG_INFO, "Using [%s] as the remote hostname", address.host.c_str());
    }
    // Comes after the override, so the fallback is made from the host that is really used:
    // "Node7.LAN" gives "node7.lan".
    if (address.mangled.empty())
        address.mangled = lowerCase(address.host);

    auto request = std::make_unique<ClientSetup>();
    request->setXmlWriteFlag(true);
    request->setint64(ClientSetup::operationType, NXInstallManager::UPDATE_REMOTE_CLIENT);
    // In the alternate form the request has no Hubnode part. The names to change travel in the
    // client's properties instead, in the second alternateEntity block below.
    if (!alternateEntity) {
        // Creates the Hubnode record at its first call and returns the same one later. Calling it
        // only inside the three tests keeps an empty Hubnode part out of the request when none of
        // the values is given.
        auto hubnode = [&] {
            return request->getObjectAccessor<NXInstallManager::HubnodeInfo>(ClientSetup::hubnodeInfo, true)
                ->getObjectAccessor<ClientEntity>(NXInstallManager::HubnodeInfo::hubnodeClient, true);
        };
        if (given(hubnodeHostName)) {
            request->setstring(ClientSetup::hubnodeName, hubnodeHostName);
            hubnode()->setstring(ClientEntity::hostName, hubnodeHostName);
        }
        // There is no fallback to the current name here, as UpdateRemoteClient has: without a new
        // name the field stays unset.
        if (given(newHubnodeName))
            hubnode()->setstring(ClientEntity::clientName, newHubnodeName);
        if (given(hubnodeEntityNewName))
            hubnode()->setstring(ClientEntity::newName, hubnodeEntityNewName);
    }

    App::Client record;
    ClientEntity* entity = entityOf(record);
    // The host the request is addressed to, unless the reported client's own host replaces it
    // below.
    entity->setstring(ClientEntity::hostName, address.host);
    ClientsComposition entry;
    auto* info = entry.getObjectAccessor<App::ClientInfo>(ClientsComposition::clientInfo, true);
    // A non-empty recordName implies that physicalNodeHostName was given, so it can be used below
    // without another null test. With client 12 named "vc1" and node "hostA", the physical entry
    // gets host "hostA" and client name "vc1".
    if (!recordName.empty()) {
        // The physical machine behind the client takes the update.
        ClientEntity node;
        node.setstring(ClientEntity::hostName, physicalNodeHostName);
        node.setstring(ClientEntity::clientName, recordName);
        info->getlistobject(App::ClientInfo::physicalClients, true)->push_back(node);
        if (given(reportClientName)) {
            NXClient reported(reportClientName, false, 0);
            std::string host;
            if (reported.getNetworkHostname(host, tran) == 0 && !host.empty())
                entity->setstring(ClientEntity::hostName, host);
        }
    }
    if (address.port > 0)
        record.setint64(App::Client::nxdPort, address.port);
    // The current name goes into clientName and the wanted one into newName. UpdateRemoteClient
    // has no current name to send and puts the new one into clientName.
    if (given(clientName))
        entity->setstring(ClientEntity::clientName, clientName);
    if (given(reportClientName))
        entity->setstring(ClientEntity::newName, reportClientName);
    if (given(jobResultsDir))
        record.getObjectAccessor<App::FilePath>(App::Client::jobResultsDir, true)
            ->setstring(App::FilePath::path, jobResultsDir);
    if (given(clientPassword)) {
        char* encrypted = nullptr;
        unsigned long length = 0;
        // A failure ends the call before anything is sent, so the client does not receive the
        // other changes without the password.
        if (kelEncrypt(clientPassword, encrypted, length, true, clientPassword, nullptr) != 0) {
            log.LogMessage(function, NX_LOG_ERROR, "Encryption failed for the client password");
            return -1;
        }
        // The string is built from the returned length, not by searching for the terminator.
        record.setstring(App::Client::password, std::string(encrypted, length));
        // The stored form of a secret leaves no copy behind.
        for (volatile char* at = encrypted; *at != '\0'; ++at)
            *at = '\0';
        // The buffer is freed only after the loop has cleared it. The loop writes through a
        // volatile pointer because a compiler may drop ordinary writes to memory that is released
        // right after.
        delete[] encrypted;
    }
    // The record is complete at this point, so the order holds whether attaching it copies the
    // record or not. The same goes for `entry`, which joins the list last.
    info->setObjectAccessor(App::ClientInfo::client, record);
    // Zero means not given. With values 5 and 0 the section is created and holds value1 alone;
    // with 0 and 0 it is not created.
    if (ciServerValue1 != 0 || ciServerValue2 != 0) {
        auto* ci = info->getObjectAccessor<App::ClientProps>(App::ClientInfo::clientProps, true)
                       ->getObjectAccessor<App::CIServerInfo>(App::ClientProps::ciServerInfo, true);
        if (ciServerValue1 != 0)
            ci->setint64(App::CIServerInfo::value1, static_cast<std::int64_t>(ciServerValue1));
        if (ciServerValue2 != 0)
            ci->setint64(App::CIServerInfo::value2, static_cast<std::int64_t>(ciServerValue2));
    }
    if (alternateEntity) {
        App::ClientProps props;
        // The entity is created even when neither alternate name is given, so the alternate form
        // can be recognised by its presence.
        auto* alternate = props.getObjectAccessor<ClientEntity>(App::ClientProps::remoteUpdateEntity, true);
        if (given(altClientName))
            alternate->setstring(ClientEntity::clientName, altClientName);
        if (given(altHostName))
            alternate->setstring(ClientEntity::hostName, altHostName);
        info->setObjectAccessor(App::ClientInfo::clientProps, props);
    }
    request->getlistobject(ClientSetup::clients, true)->push_back(entry);
    log.LogXML(function, request.get(), NX_LOG_DEBUG, NX_XML_PLAIN);

    std::unique_ptr<CNMessageBase> response;
    if (exchange(*request, response) != 0) {
        log.LogMessage(function, NX_LOG_ERROR, "Failed to update remote client.");
        return -1;
    }
    // The firewall configuration follows the new Hubnode name only once the
    // client took the update.
    if (given(newHubnodeName)) {
        // A failed rename is logged and the result stays 0, because the client has already
        // accepted the update and a -1 would report that as failed too.
        CZuError renamed = NxFwCtrlClnt().renameHubnode(address.mangled, newHubnodeName);
        if (renamed.IsError())
            log.LogMessageV(function, NX_LOG_ERROR, "%s", renamed.AsString().c_str());
    }
    log.LogMessageV(function, NX_LOG_DEBUG, "RemoteClientUpdate completed for [%s]",
                    reportClientName ? reportClientName : "");
    return 0;
}
