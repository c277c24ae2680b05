// What remote clients report about themselves: discovery classifies each
// report by release, packages and the Hubnode it names; the foreign-domain
// check flags clients registered with another Hubnode; package lists fetched
// from clients are applied here, all or nothing. Reports come from test peers
// on loopback that play the clients.
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "include/NXInstallManagerApi.h"
#include "lifecycle/NXClientDiscovery.h"
#include "lifecycle/NXRemoteClientRequest.h"
#include "platform/message/AppMessages.h"
#include "platform/net/NXNetFrame.h"
#include "support/NXLifecycleTestSupport.h"
#include "support/NXTestClientPeer.h"

namespace {

using NXInstallManager::ClientSetup;
using NXInstallManager::ClientsComposition;
using NXInstallManager::KELError;
using NxEntities::ClientEntity;
using peertest::NXTestClientPeer;
using peertest::Reply;

// What one client reports.
struct Report {
    std::string name;
    // Unset leaves the field out of the entry, while an empty string writes it as empty. Both
    // forms are tested as separate cases.
    std::optional<std::string> hubnodeHost{};
    // The default is a package list that is present but empty; nullopt gives a components object
    // without any list.
    std::optional<std::vector<int>> packages{std::vector<int>{}};
    std::optional<std::pair<std::string, std::string>> version{}; // build, release
    // When false, fillEntry stops before the components object, so whatever packages holds is
    // ignored.
    bool components = true;
};

// Writes a report into an entry that may be fresh or already filled. Fields the report leaves out
// are not touched, so a fresh entry lacks them while a copied one keeps what it had.
void fillEntry(ClientsComposition& entry, const Report& r)
{
    entry.setXmlWriteFlag(true);
    auto* info = entry.getObjectAccessor<App::ClientInfo>(ClientsComposition::clientInfo, true);
    auto* client = info->getObjectAccessor<App::Client>(App::ClientInfo::client, true);
    auto* entity = client->getObjectAccessor<ClientEntity>(App::Client::clientEntity, true);
    if (!r.name.empty())
        entity->setstring(ClientEntity::clientName, r.name);
    if (r.hubnodeHost)
        entity->setstring(ClientEntity::hnHostName, *r.hubnodeHost);
    if (r.version) {
        // The build sits directly on the version object, but the release goes one level deeper,
        // into its release entity. An empty release string is still written, which differs from
        // reporting no version at all.
        auto* version = client->getObjectAccessor<App::VersionInfo>(App::Client::versionInfo, true);
        version->setstring(App::VersionInfo::buildString, r.version->first);
        version->getObjectAccessor(App::VersionInfo::release, true)
            ->setstring(NxEntities::ReleaseEntity::releaseString, r.version->second);
    }
    if (!r.components)
        return;
    auto* components = entry.getObjectAccessor<NXInstallManager::Components>(ClientsComposition::components, true);
    if (!r.packages)
        return;
    CNMessageList* list = components->getlistobject(NXInstallManager::Components::packages, true);
    // Emptied first so that the list ends up with exactly the ids of the report, even if the entry
    // already carried packages.
    list->clear();
    for (int id : *r.packages)
        list->append().setint64(NXInstallManager::PackageInformation::packageId, id);
}

// A client that answers with its own entry as the request gave it, changed
// by `report` (host name and client id stay as asked).
Reply reporting(const Report& report)
{
    // The report is captured by value because the peer runs this later, when the temporary passed
    // to reporting() no longer exists.
    return Reply::answer([report](const ClientSetup& request) {
        auto answer = std::make_unique<ClientSetup>();
        answer->setXmlWriteFlag(true);
        *answer->getlistobject(ClientSetup::clients, true) = *request.getlistobject(ClientSetup::clients);
        // Changes the first entry alone, so the request must hold at least one. The list was
        // copied before this step, which is why host, id and port survive.
        fillEntry(static_cast<ClientsComposition&>((*answer->getlistobject(ClientSetup::clients, true))[0]), report);
        answer->getObjectAccessor<KELError>(ClientSetup::error, true)->setint64(KELError::errorCode, 0);
        return answer;
    });
}

// Fixture whose database records client "rec", id 30, under HUB.example. The status cases rely on
// that row, and on there being none for "stranger". The mixed case of the stored Hubnode makes a
// plain "hub.example" report exercise the comparison without case.
class ClientDiscoveryTest : public NXLifecycleTest {
protected:
    void SetUp() override
    {
        NXLifecycleTest::SetUp();
        loadConfiguration("", "", clientSessions(2));
        // A client recorded here, registered with this Hubnode.
        exec("INSERT INTO APP_Client (id, name, net_hostname, hnHostName) VALUES (30, 'rec', 'rec.example', "
             "'HUB.example')");
    }

    // Classifies one report directly, with no peer or network involved. The return value of the
    // called function is not looked at, just the status it writes.
    static unsigned long status(const Report& report, bool foreign = false)
    {
        ClientsComposition entry;
        fillEntry(entry, report);
        // A start value that no case expects, so a call that leaves the result unwritten fails the
        // comparison, including where 0 is expected.
        unsigned long result = 12345;
        if (foreign)
            IsPartOfForeignOrbis(&entry, result);
        else
            GetClientConfigurationStatus(&entry, result);
        return result;
    }

    // A request of `operation` with one entry per client: name, host, id,
    // port.
    struct Asked {
        std::string name;
        std::string host;
        long long id;
        unsigned port;
    };
    // Builds the message passed to the calls under test. An empty name or an id of 0 or less
    // leaves that field out, as for "lost" with id 0; host and port are always written.
    static ClientSetup request(long long operation, const std::vector<Asked>& asked)
    {
        ClientSetup request;
        request.setXmlWriteFlag(true);
        request.setint64(ClientSetup::operationType, operation);
        CNMessageList* list = request.getlistobject(ClientSetup::clients, true);
        for (const Asked& a : asked) {
            auto& entry = static_cast<ClientsComposition&>(list->append());
            auto* client = entry.getObjectAccessor<App::ClientInfo>(ClientsComposition::clientInfo, true)
                               ->getObjectAccessor<App::Client>(App::ClientInfo::client, true);
            auto* entity = client->getObjectAccessor<ClientEntity>(App::Client::clientEntity, true);
            if (!a.name.empty())
                entity->setstring(ClientEntity::clientName, a.name);
            entity->setstring(ClientEntity::hostName, a.host);
            if (a.id > 0)
                entity->setint64(ClientEntity::clientId, a.id);
            client->setint64(App::Client::nxdPort, a.port);
        }
        return request;
    }

    // Looks up the error object of one entry without asking for it to be created. The pointer
    // belongs to the response, so it must be used before the response is reset.
    static const CNMessageBase* entryError(const CNMessageBase& response, std::size_t index)
    {
        return (*response.getlistobject(ClientSetup::clients))[index].getObjectAccessor(ClientsComposition::error);
    }
};

// The table also fixes which check wins. A wrong release outranks packages: package 2 with release
// 11.5 gives the other-release status, not the seed one. A missing Hubnode outranks the listener
// package. A report without any version passes the release check, but one with an empty release
// does not.
TEST_F(ClientDiscoveryTest, EachReportedConfigurationGetsItsStatus)
{
    using Pair = std::pair<std::string, std::string>;
    // Members a case leaves out take the defaults of Report: no version, and components present.
    const struct {
        const char* what;
        Report report;
        unsigned long expected;
    } cases[] = {
        {"base listener registered here, names compared without case",
         {"rec", "hub.EXAMPLE", std::vector<int>{1002}, Pair{"build80", "11"}},
         DISCOVERY_BASE_LISTENER},
        {"package 1 counts as base listener", {"rec", "hub.example", std::vector<int>{1}}, DISCOVERY_BASE_LISTENER},
        {"release 11.0",
         {"rec", "hub.example", std::vector<int>{1002}, Pair{"BUILD80", "11.0"}},
         DISCOVERY_BASE_LISTENER},
        {"no Hubnode named", {"rec", std::nullopt, std::vector<int>{1002}, Pair{"BUILD80", "11"}}, DISCOVERY_DECOUPLED},
        {"Hubnode (null)", {"rec", "(null)", std::vector<int>{1002}}, DISCOVERY_DECOUPLED},
        {"empty Hubnode", {"rec", "", std::vector<int>{1}}, DISCOVERY_DECOUPLED},
        {"seed package is tested first",
         {"rec", "hub.example", std::vector<int>{1002, 2}},
         DISCOVERY_SEED_PACKAGE_INSTALLED},
        {"another release whatever its packages",
         {"rec", "hub.example", std::vector<int>{2}, Pair{"BUILD80", "11.5"}},
         DISCOVERY_OTHER_ORBIS_OR_RELEASE},
        {"another build",
         {"rec", "hub.example", std::vector<int>{1002}, Pair{"BUILD81", "11"}},
         DISCOVERY_OTHER_ORBIS_OR_RELEASE},
        {"version without release",
         {"rec", "hub.example", std::vector<int>{1002}, Pair{"BUILD80", ""}},
         DISCOVERY_OTHER_ORBIS_OR_RELEASE},
        {"registered with another Hubnode",
         {"rec", "other.example", std::vector<int>{1002}},
         DISCOVERY_OTHER_ORBIS_OR_RELEASE},
        {"not recorded here, names a Hubnode",
         {"stranger", "hub.example", std::vector<int>{1002}},
         DISCOVERY_OTHER_ORBIS_OR_RELEASE},
        {"no listener, no seed", {"rec", "hub.example", std::vector<int>{33, 702}}, DISCOVERY_NOT_VALID},
        {"no package list", {"rec", "hub.example", std::nullopt}, DISCOVERY_NOT_VALID},
        {"no components", {"rec", "hub.example", std::vector<int>{1002}, std::nullopt, false}, DISCOVERY_NOT_VALID},
        {"no client name", {"", "hub.example", std::vector<int>{1002}}, DISCOVERY_NOT_VALID},
    };
    for (const auto& c : cases) {
        // Names the case in a failure message, since the loop goes on after a failed EXPECT.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(status(c.report), c.expected);
    }
}

// The record here and the reported Hubnode have to agree. "rec" naming none is foreign, though
// discovery calls that decoupled; "stranger" naming none yields 0, because neither side claims a
// registration.
TEST_F(ClientDiscoveryTest, AForeignDomainIsJudgedByTheReportedHubnode)
{
    const struct {
        const char* what;
        Report report;
        unsigned long expected;
    } cases[] = {
        {"registered here, other case", {"rec", "hub.EXAMPLE"}, 0},
        {"registered with another Hubnode", {"rec", "other.example"}, DISCOVERY_OTHER_ORBIS_OR_RELEASE},
        {"recorded here, names none", {"rec", std::nullopt}, DISCOVERY_OTHER_ORBIS_OR_RELEASE},
        {"not recorded, names a Hubnode", {"stranger", "hub.example"}, DISCOVERY_OTHER_ORBIS_OR_RELEASE},
        {"not recorded, names none", {"stranger", std::nullopt}, 0},
        {"no client name", {"", "hub.example"}, DISCOVERY_NOT_VALID},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(status(c.report, true), c.expected);
    }
}

TEST_F(ClientDiscoveryTest, AnsweringClientsAreClassifiedAndUnreachableOnesKeepTheirFailure)
{
    NXTestClientPeer listener({reporting({"rec", "hub.example", std::vector<int>{1002}})});
    NXTestClientPeer foreign({reporting({"rec", "other.example", std::vector<int>{1002}})});
    NXTestClientPeer gone({});
    // Read while the peer still runs. Stopping it afterwards leaves a port with no listener, so
    // connecting there fails.
    const unsigned gonePort = gone.port();
    gone.stop();

    // Discovery: the listener gets 101, the unreachable client keeps its
    // failure entry (level 2) and no status.
    ClientSetup discovery = request(NXInstallManager::GET_CLIENT_CONFIG,
                                    {{"rec", "127.0.0.1", 30, listener.port()}, {"lost", "127.0.0.1", 0, gonePort}});
    CNMessageBase* out = nullptr;
    // One unreachable client does not fail the whole discovery: the call returns 0 and the failure
    // shows in that client's entry.
    ASSERT_EQ(RetrieveRemoteClientConfigForDiscovery(&discovery, &out), 0);
    // The caller owns the returned message, so it is wrapped at once and freed even if a later
    // assertion leaves the test.
    std::unique_ptr<CNMessageBase> response(out);
    ASSERT_EQ(response->getlistobject(ClientSetup::clients)->size(), 2u);
    EXPECT_EQ(entryError(*response, 0)->getint64(KELError::errorCode), static_cast<long long>(DISCOVERY_BASE_LISTENER));
    EXPECT_EQ(entryError(*response, 1)->getint64(KELError::errorLevel), NXInstallManager::KEL_ERROR_LEVEL_ERROR);
    EXPECT_EQ(entryError(*response, 1)->getint64(KELError::errorCode), NXNET_CONNECT_FAILED);
    EXPECT_LT(entryError(*response, 1)->getint64(KELError::errorCode), 100) << "no status for an unreachable client";
    // The request-level code stays as the sending set it.
    EXPECT_EQ(response->getObjectAccessor(ClientSetup::error)->getint64(KELError::errorCode), -1);

    // The foreign-domain check flags the client registered elsewhere.
    ClientSetup check = request(NXInstallManager::GET_CLIENT_CONFIG, {{"rec", "127.0.0.1", 30, foreign.port()}});
    // Cleared because it still holds the address that response owns. Were the call to write
    // nothing, resetting response to that same address would leave it pointing at freed memory.
    out = nullptr;
    ASSERT_EQ(CheckClientPartOfForeignOrbis(&check, &out), 0);
    response.reset(out);
    EXPECT_EQ(entryError(*response, 0)->getint64(KELError::errorCode),
              static_cast<long long>(DISCOVERY_OTHER_ORBIS_OR_RELEASE));

    // An invalid request is refused as the sending refuses it.
    ClientSetup empty = request(NXInstallManager::GET_CLIENT_CONFIG, {});
    out = nullptr;
    EXPECT_EQ(RetrieveRemoteClientConfigForDiscovery(&empty, &out), NX_REMOTE_REQUEST_INVALID);
    // Takes over whatever the refused call returned; a null pointer is fine here too.
    response.reset(out);
    out = nullptr;
    EXPECT_EQ(CheckClientPartOfForeignOrbis(&empty, &out), NX_REMOTE_REQUEST_INVALID);
    response.reset(out);
}

TEST_F(ClientDiscoveryTest, PackageListsOfRemoteClientsAreAppliedAllOrNothing)
{
    const std::string hostA = peertest::privateLoopbackAddress();
    const std::string hostB = peertest::privateLoopbackAddress();
    // Package 702 may already be known, in which case the existing row stays.
    exec("INSERT OR IGNORE INTO kelPackage (id, name) VALUES (702, 'FS Core')");
    // Creates clients 40 and 41, named c40 and c41, each starting with package 1 recorded as
    // "Install".
    for (const auto& [id, host] : {std::pair{40, hostA}, std::pair{41, hostB}})
        exec("INSERT INTO APP_Client (id, name, net_hostname, kelOperatingSystemId, releaseId, GUID) VALUES (" +
             std::to_string(id) + ", 'c" + std::to_string(id) + "', '" + host + "', 1, 16, 'GUID-" +
             std::to_string(id) +
             "');"
             "INSERT INTO kelInstalledPackages (ClientId, kelPackageID, OpType) VALUES (" +
             std::to_string(id) + ", 1, 'Install')");
    // Renders a client's packages as one string, such as "1:Install,702:Package Sync". Sorting by
    // id keeps the text stable for comparison, and a client without packages gives an empty
    // string.
    auto packagesOf = [this](int id) {
        std::string out;
        for (const auto& row : rows("SELECT kelPackageID || ':' || OpType FROM kelInstalledPackages WHERE ClientId = " +
                                    std::to_string(id) + " ORDER BY kelPackageID"))
            out += (out.empty() ? "" : ",") + row[0];
        return out;
    };
    // Two replies are scripted: one for the attempt that fails because of the other client, one
    // for the final successful run. The unnamed request in between must not use one up.
    NXTestClientPeer a({reporting({"c40", std::nullopt, std::vector<int>{1, 702}}),
                        reporting({"c40", std::nullopt, std::vector<int>{1, 702}})},
                       nullptr, hostA, 0);
    NXTestClientPeer b({}, nullptr, hostB, 0);
    const unsigned portB = b.port();
    b.stop();

    // One client unreachable: nothing is applied, not even the other's list.
    ClientSetup both =
        request(NXInstallManager::GET_CLIENT_CONFIG, {{"c40", hostA, 40, a.port()}, {"c41", hostB, 41, portB}});
    CNMessageBase* out = nullptr;
    // Unlike discovery, one unreachable client makes the whole call fail.
    EXPECT_EQ(SynchPackagesWithRemoteClients(&both, &out), -1);
    std::unique_ptr<CNMessageBase> response(out);
    // The reachable client was asked and its list, including 702, was fetched, so the unchanged
    // packages below show that it was held back rather than never received.
    EXPECT_EQ(a.requestCount(), 1u);
    EXPECT_EQ(packagesOf(40), "1:Install");

    // An entry that does not name its client: nothing is asked.
    ClientSetup unnamed = request(NXInstallManager::GET_CLIENT_CONFIG, {{"", hostA, 40, a.port()}});
    out = nullptr;
    EXPECT_EQ(SynchPackagesWithRemoteClients(&unnamed, &out), -1);
    response.reset(out);
    // Still 1 from the first attempt, so the missing name was refused before contacting the peer,
    // although host, id and port were given.
    EXPECT_EQ(a.requestCount(), 1u);

    // The reachable client alone: its list is applied to it.
    ClientSetup one = request(NXInstallManager::GET_CLIENT_CONFIG, {{"c40", hostA, 40, a.port()}});
    out = nullptr;
    ASSERT_EQ(SynchPackagesWithRemoteClients(&one, &out), 0);
    response.reset(out);
    ASSERT_NE(response, nullptr);
    // Package 1 was already recorded and keeps "Install"; 702 is new and is marked as coming from
    // the synchronisation.
    EXPECT_EQ(packagesOf(40), "1:Install,702:Package Sync");
    // Client 41 was not part of this request, so its packages stay as inserted.
    EXPECT_EQ(packagesOf(41), "1:Install");
}

} // namespace
