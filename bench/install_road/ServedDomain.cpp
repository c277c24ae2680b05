/*
 * Runs the service inside the benchmark process on a copy of a prepared domain, and talks to it as
 * a client would. serve() opens the copy, starts the listener and connects one standing local
 * session, all kept in g_served until stopServing() takes them down. The request builders write
 * the XML, askOn() carries it over a session and readAnswer() decides whether the answer reports
 * success; exchange() joins the two on the standing session. g_runDir and g_serverTls have to be
 * set before the first serve().
 */
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "include/NXInstallManagerApi.h"
#include "platform/db/DBMigration.h"
#include "platform/db/DBResult.h"
#include "platform/message/CNMessageCodec.h"
#include "platform/message/NXInstallManagerMessages.h"
#include "platform/net/CNxNetwork.h"
#include "platform/net/CNxNetworkListener.h"
#include "platform/net/NXNetTls.h"

#include "bench/BenchDomain.h"
#include "bench/install_road/InstallRoad.h"

namespace installroad {

// ---- The service under measurement -------------------------------------------

using NXInstallManager::ClientSetup;

// Holds the served database and the local socket, as well as the snapshot for the raw replay.
std::string g_runDir;
std::shared_ptr<const NXNetTlsContext> g_serverTls;
std::shared_ptr<const NXNetTlsContext> g_clientTls;

namespace {

// At most one domain is served at a time. A reference returned by serve() dangles once another
// domain replaces this one.
std::unique_ptr<Served> g_served;

} // namespace

// Does nothing when no domain is served, which lets serve() call it the first time too.
void stopServing()
{
    if (!g_served)
        return;
    // The order matters: the client leaves first, then the listener stops, and only then is the
    // database closed that the service's handlers work on.
    g_served->session.reset();
    g_served->listener->Stop();
    NXDBCloseDomainDatabase();
    // The empty suffix is the database itself. A write-ahead log left behind would lie beside the
    // next copy of the same name, to which it does not belong; a file already gone is no error
    // here.
    for (const char* suffix : {"", "-wal", "-shm"})
        fs::remove(g_served->dbPath + suffix);
    g_served.reset();
}

// Reuses the running service when the template is the same, including the rows that earlier
// requests added. Pass fresh to start again from an untouched copy.
Served& serve(int clients, const nxbench::ClientPackages& packages, bool fresh)
{
    const std::string from = nxbench::domainTemplate(clients, packages);
    if (g_served && g_served->from == from && !fresh)
        return *g_served;
    // Must come before the copy: the file name holds only the client count, so two package layouts
    // of one size share a path, and stopping later would delete the new file.
    stopServing();
    nxbench::ensureDomainTemplate(clients, packages);
    auto served = std::make_unique<Served>();
    served->clients = clients;
    served->from = from;
    served->dbPath = g_runDir + "/domain-" + std::to_string(clients) + ".db";
    nxbench::copyDomain(from, served->dbPath);
    NXDBOpenOptions options = nxbench::openOptions(served->dbPath);
    std::string error;
    if (NXDBOpenDomainDatabase(options, &error) != NXDB_OK)
        die("cannot open " + served->dbPath + ": " + error);
    NXNetSettings settings;
    settings.tcpAddress = "127.0.0.1";
    // Port 0 lets the system pick a free port; clients ask the listener for the number.
    settings.tcpPort = 0;
    settings.socketPath = g_runDir + "/hub.sock";
    // The burst's sessions, all from one address and one machine.
    settings.maxLocalSessions = kBurstSessions + 4;
    settings.maxSessionsPerAddress = kBurstSessions + 4;
    // The four sessions beyond the burst's leave room for others, such as the standing one opened
    // below.
    settings.maxTcpSessions = kBurstSessions + 4;
    settings.tls = g_serverTls;
    served->listener = std::make_unique<CNxNetworkListener>(
        settings, [](CNxNetwork* session) { NXInstallManagerMessageHandler(session, nullptr); });
    // The database is already open here, so a session accepted at once finds its domain.
    if (!served->listener->Start(error))
        die("cannot listen: " + error);
    // The installer on the Hubnode's machine: a session on the local socket.
    served->session = CNxNetwork::ConnectLocal(settings.socketPath, answerLimits(), error);
    if (!served->session)
        die("cannot connect: " + error);
    g_served = std::move(served);
    return *g_served;
}

NXNetLimits answerLimits()
{
    NXNetLimits limits;
    limits.maxFrameSize = NXNetLimits::kDefaultMaxAnswerSize;
    return limits;
}

// Hands back the answer undecoded, so a caller can take the exchange and the reading apart. On
// false, why says which step failed.
bool askOn(CNxNetwork& session, const std::string& request, std::string& payload, std::string& why)
{
    if (session.SendFrame(ClientSetup::classId, request) != NXNET_OK) {
        why = "send failed: " + session.GetLastErrorText();
        return false;
    }
    std::uint32_t type = 0;
    if (session.ReceiveFrame(type, payload) != NXNET_OK) {
        why = "no response: " + session.GetLastErrorText();
        return false;
    }
    // Request and answer share one message class here, unlike the version query, whose answer has
    // a class of its own.
    if (type != ClientSetup::classId) {
        why = "a response of another type";
        return false;
    }
    return true;
}

bool readAnswer(const std::string& payload, ClientSetup& response, std::string& why)
{
    if (response.unserialize(payload, CNOwnTextDecodeOptions(payload.size()), &why) != CN_CODEC_OK)
        return false;
    // What failed is told by the error elements alone: the rest of the
    // response may carry the client's stored password.
    auto failed = [&](const CNMessageBase* error) {
        // A missing error element and a code of 0 both count as success.
        if (!error || error->getint64(NXInstallManager::KELError::errorCode) == 0)
            return false;
        why += "error " + std::to_string(error->getint64(NXInstallManager::KELError::errorCode)) + ": " +
               error->getstring(NXInstallManager::KELError::errorString) + "; ";
        return true;
    };
    // failed() appends, so text from an earlier exchange in the caller's string has to go first.
    why.clear();
    bool ok = !failed(response.getObjectAccessor(ClientSetup::error));
    // failed() stands before ok in the condition so that it runs for every client; the other way
    // round, the first failure would keep later errors out of why.
    if (const CNMessageList* clients = response.getlistobject(ClientSetup::clients))
        for (std::size_t i = 0; i < clients->size(); ++i)
            ok = !failed((*clients)[i].getObjectAccessor(NXInstallManager::ClientsComposition::error)) && ok;
    return ok;
}

bool exchangeOn(CNxNetwork& session, const std::string& request, std::string& why)
{
    std::string payload;
    ClientSetup response;
    return askOn(session, request, payload, why) && readAnswer(payload, response, why);
}

bool exchange(Served& served, const std::string& request, std::string& why)
{
    return exchangeOn(*served.session, request, why);
}

// Carries no GUID, unlike the two requests below. The name goes into the XML unescaped, so it must
// hold no characters that XML reserves.
std::string installRequest(const std::string& name)
{
    return "<NXInstallManager_ClientSetup operationType=\"0\" requestType=\"0\"><clientAuthentication/>"
           "<clients><clientInfo><client>"
           "<clientEntity clientName=\"" +
           name + "\" hostName=\"" + name +
           ".example\"/><osInfo osType=\"Windows\" osSubType=\"Server\" platformType=\"X86\" osVersion=\"5.2\"/>"
           "</client></clientInfo><components><packages packageId=\"1\"/></components></clients>"
           "</NXInstallManager_ClientSetup>";
}

// The name and the GUID come from the same n, which has to be a client recorded in the served
// domain.
std::string configRequest(int n)
{
    const std::string name = nxbench::clientName(n);
    return "<NXInstallManager_ClientSetup operationType=\"2\" requestType=\"0\"><clientAuthentication/>"
           "<clients><clientInfo><client><clientEntity clientName=\"" +
           name + "\" hostName=\"" + name + ".example\" GUID=\"" + nxbench::clientGUID(n) +
           "\"/></client></clientInfo></clients></NXInstallManager_ClientSetup>";
}

std::string syncRequest(int n)
{
    const std::string name = nxbench::clientName(n);
    std::string packages;
    // Writes one element per package, and the list stays the same whichever packages the domain
    // was served with.
    for (int id : nxbench::kClientPackages)
        packages += "<packages packageId=\"" + std::to_string(id) + "\"/>";
    return "<NXInstallManager_ClientSetup operationType=\"16\" requestType=\"1\"><clientAuthentication/>"
           "<clients><clientInfo><client><clientEntity clientName=\"" +
           name + "\" hostName=\"" + name + ".example\" GUID=\"" + nxbench::clientGUID(n) +
           "\"/></client></clientInfo><components>" + packages +
           "</components></clients></NXInstallManager_ClientSetup>";
}

} // namespace installroad
