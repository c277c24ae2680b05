// Reconfiguring and upgrading recorded clients through the request pipeline
// of this Hubnode, and the upgrade maintenance entries: the requests that
// reach the processor are recorded at the dispatch hook, and the outcome is
// read from the domain database.
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/NXInstallMessageIds.h"
#include "include/NXInstallManagerApi.h"
#include "intake/NXInstallManagerRequestPipeline.h"
#include "lifecycle/NXClientUpgrade.h"
#include "platform/appmodel/ClientProperties.h"
#include "platform/appmodel/NXApplicationType.h"
#include "platform/appmodel/NXClient.h"
#include "platform/base/NxFaultInjection.h"
#include "platform/imdb/NXInstalledPackages.h"
#include "platform/imdb/NXUpdates.h"
#include "platform/imdb/NxInstallManagerDBReader.h"
#include "platform/imdb/NxInstallManagerDBWriter.h"
#include "platform/message/AppMessages.h"
#include "platform/message/CommonMessages.h"
#include "support/NXLifecycleTestSupport.h"
#include "support/NxLogFile.h"

namespace {

using NXInstallManager::ClientSetup;
using NXInstallManager::ClientsComposition;
using NXInstallManager::KELError;
using NxEntities::ClientEntity;

// What one request carried when it reached the processor.
struct Seen {
    long long operation = -1;
    long long requestType = -1;
    long long userId = -1;
    std::vector<long long> clientIds;
    std::vector<long long> packageIds; // of the first entry
    long long releaseId = -1;          // of the first entry's version
    std::string releaseString;
    std::string buildString;
};

class ClientUpgradeTest : public NXLifecycleTest {
protected:
    void SetUp() override
    {
        NXLifecycleTest::SetUp();
        addFileSystemCatalogue();
        NXSetDispatchOperationHook([this](ClientSetup* request, ClientSetup*) { record(*request); });
    }

    void TearDown() override
    {
        NXSetDispatchOperationHook({});
        NXLifecycleTest::TearDown();
    }

    void record(const ClientSetup& request)
    {
        Seen seen;
        seen.operation = request.getint64(ClientSetup::operationType);
        seen.requestType = request.getint64(ClientSetup::requestType);
        if (const CNMessageBase* user = request.getObjectAccessor(ClientSetup::user))
            seen.userId = user->getint64(NxEntities::UserEntity::userId);
        if (const CNMessageList* clients = request.getlistobject(ClientSetup::clients))
            for (std::size_t i = 0; i < clients->size(); ++i) {
                const CNMessageBase* info = (*clients)[i].getObjectAccessor(ClientsComposition::clientInfo);
                const CNMessageBase* client = info ? info->getObjectAccessor(App::ClientInfo::client) : nullptr;
                const CNMessageBase* entity = client ? client->getObjectAccessor(App::Client::clientEntity) : nullptr;
                seen.clientIds.push_back(entity ? entity->getint64(ClientEntity::clientId) : -1);
                if (i != 0)
                    continue;
                if (const CNMessageBase* components = (*clients)[0].getObjectAccessor(ClientsComposition::components))
                    if (const CNMessageList* packages =
                            components->getlistobject(NXInstallManager::Components::packages))
                        for (const CNMessageBase& package : *packages)
                            seen.packageIds.push_back(
                                package.getint64(NXInstallManager::PackageInformation::packageId));
                if (const CNMessageBase* version =
                        client ? client->getObjectAccessor(App::Client::versionInfo) : nullptr) {
                    seen.buildString = version->getstring(App::VersionInfo::buildString);
                    if (const CNMessageBase* release = version->getObjectAccessor(App::VersionInfo::release)) {
                        seen.releaseId = release->getint64(NxEntities::ReleaseEntity::releaseId);
                        seen.releaseString = release->getstring(NxEntities::ReleaseEntity::releaseString);
                    }
                }
            }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_seen.push_back(seen);
    }

    std::vector<Seen> seen()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_seen;
    }
    std::vector<Seen> seenOf(long long operation)
    {
        std::vector<Seen> out;
        for (const Seen& s : seen())
            if (s.operation == operation)
                out.push_back(s);
        return out;
    }

    // A client installed for real with the file-system package (by a local
    // peer: its agent, instance, backup set and subclient), with the package
    // recorded as installed as the client's own installer records it, then
    // recorded at `release`; its id.
    int installClient(const std::string& name, int release)
    {
        ClientSetup request;
        request.setOrigin(CNMessageOrigin::LocalPeer);
        std::string error;
        const std::string xml =
            "<NXInstallManager_ClientSetup operationType=\"0\" requestType=\"0\"><clientAuthentication/><clients>"
            "<clientInfo><client><clientEntity clientName=\"" +
            name + "\" hostName=\"" + name +
            ".example\"/><osInfo osType=\"Windows\" osSubType=\"Server\" platformType=\"X86\" osVersion=\"5.2\"/>"
            "</client></clientInfo><components><packages packageId=\"1\"/></components></clients>"
            "</NXInstallManager_ClientSetup>";
        EXPECT_EQ(request.unserialize(xml, {}, &error), CN_CODEC_OK) << error;
        CNMessageBase* response = nullptr;
        EXPECT_EQ(ProcessClientSetupRequestOnHN(&request, &response), 0);
        std::string answer;
        if (response) {
            response->serialize(answer);
            if (response != &request)
                delete response;
        }
        const long long id = scalar("SELECT id FROM APP_Client WHERE name = '" + name + "'");
        EXPECT_GT(id, 2) << answer;
        EXPECT_EQ(scalar("SELECT count(*) FROM APP_STXName WHERE clientId = " + std::to_string(id)), 1) << answer;
        exec("INSERT OR IGNORE INTO kelInstalledPackages (ClientId, kelPackageID, OpType) VALUES (" +
             std::to_string(id) + ", 1, 'Install')");
        EXPECT_EQ(scalar("SELECT count(*) FROM kelInstalledPackages WHERE ClientId = " + std::to_string(id) +
                         " AND kelPackageID = 1"),
                  1)
            << answer;
        exec("UPDATE APP_Client SET releaseId = " + std::to_string(release) + " WHERE id = " + std::to_string(id));
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_seen.clear();
        }
        return static_cast<int>(id);
    }

    // Marks the agents of `clients` (ids, comma-separated) deleted, as a
    // de-configure leaves them.
    void markAgentsDeleted(const std::string& clients)
    {
        exec("UPDATE APP_STXName SET status = status | " + std::to_string(NX_AGENT_STATUS_DELETED) +
             " WHERE clientId IN (" + clients + ")");
    }
    // The query that counts the live agents of `clients`.
    static std::string liveAgents(const std::string& clients)
    {
        return "SELECT count(*) FROM APP_STXName WHERE clientId IN (" + clients + ") AND (status & " +
               std::to_string(NX_AGENT_STATUS_DELETED) + ") = 0";
    }

    bool logContains(const std::string& text)
    {
        for (const std::string& line : nxLogLines(m_dir + "/log/NxInstallMgr.log"))
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }

    std::mutex m_mutex;
    std::vector<Seen> m_seen;
};

TEST_F(ClientUpgradeTest, ReconfigureAndUpgradeRefuseAMissingOrUnknownClientWithoutARequest)
{
    std::string text;
    EXPECT_EQ(ReconfigureClient(0, 0, nullptr, 0, 0, nullptr, text), -1);
    EXPECT_EQ(ReconfigureClient(0, 0, "", -3, 0, nullptr, text), -1);
    EXPECT_EQ(UpgradeClient(0, 0, nullptr, 0, nullptr), -1);
    EXPECT_EQ(ReconfigureClient(0, 0, "nobody", 0, 0, nullptr, text),
              static_cast<int>(NX_MSG_CONFIG_CLIENT_LOOKUP_FAILED));
    EXPECT_EQ(UpgradeClient(0, 0, "nobody", 0, nullptr), static_cast<int>(NX_MSG_CONFIG_CLIENT_LOOKUP_FAILED));
    EXPECT_EQ(UpgradeClient(0, 0, nullptr, 4242, nullptr), static_cast<int>(NX_MSG_CONFIG_CLIENT_LOOKUP_FAILED));
    EXPECT_TRUE(seen().empty());
}

TEST_F(ClientUpgradeTest, AReconfigureSendsOnlyTheRequestedPackageAndNeverAnEmptyOne)
{
    const int recon = installClient("recon", 16);
    exec("INSERT INTO kelInstalledPackages (ClientId, kelPackageID, OpType) VALUES (" + std::to_string(recon) +
         ", 51, 'Install')");
    const int maOnly = installClient("maonly", 16);
    exec("UPDATE kelInstalledPackages SET kelPackageID = 51 WHERE ClientId = " + std::to_string(maOnly));
    const int admin = createUser("recon-admin", "recon-admin-pw");
    std::string text;
    const int rc = ReconfigureClient(static_cast<unsigned long>(admin), 0, "recon", 0, 1, nullptr, text);
    const auto installs = seenOf(NXInstallManager::INSTALL_CLIENT);
    ASSERT_EQ(installs.size(), 1u) << "rc " << rc << " " << text;
    // The media-agent package and every package not asked for leave the
    // request: no entry is left behind with package id 0.
    EXPECT_EQ(installs[0].packageIds, std::vector<long long>({1}));
    EXPECT_EQ(installs[0].requestType, NXInstallManager::RequestType_PRE_CONFIGURE);
    EXPECT_EQ(installs[0].userId, admin);
    EXPECT_EQ(rc, 0) << text;

    // A package the client does not have, and a client whose only package
    // depends on a media agent: nothing to reconfigure, nothing sent.
    const struct {
        const char* what;
        const char* client;
        int package;
    } cases[] = {{"package not on the client", "recon", 7}, {"only a media-agent package", "maonly", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        EXPECT_EQ(ReconfigureClient(static_cast<unsigned long>(admin), 0, c.client, 0, c.package, nullptr, error),
                  static_cast<int>(NX_MSG_NO_PACKAGES_TO_RECONFIGURE));
        EXPECT_EQ(error, "There are no packages to reconfigure");
    }
    EXPECT_EQ(seenOf(NXInstallManager::INSTALL_CLIENT).size(), 1u);
}

TEST_F(ClientUpgradeTest, AVirtualClientIsReconfiguredFromItsConfigurationNotThePackageTable)
{
    const int virt = installClient("virt", 16);
    const int real = installClient("real", 16);
    for (int client : {virt, real})
        exec("INSERT INTO kelInstalledPackages (ClientId, kelPackageID, OpType) VALUES (" + std::to_string(client) +
             ", 51, 'Install')");
    ASSERT_EQ(ClientProperties(static_cast<unsigned long>(virt)).setVirtualClient(true, nullptr), 0);
    const int admin = createUser("virt-admin", "virt-admin-pw");
    // The package table cannot be read: only the client that is not
    // virtual needs it.
    NxFaultInjection::ScopedArm broken(NXIM_OP_PACKAGE_TBL_PACKAGES, 5, 10);
    std::string text;
    EXPECT_EQ(ReconfigureClient(static_cast<unsigned long>(admin), 0, "real", 0, 0, nullptr, text), 5);
    EXPECT_TRUE(seenOf(NXInstallManager::INSTALL_CLIENT).empty());
    EXPECT_EQ(ReconfigureClient(static_cast<unsigned long>(admin), 0, "virt", 0, 0, nullptr, text), 0) << text;
    const auto installs = seenOf(NXInstallManager::INSTALL_CLIENT);
    ASSERT_EQ(installs.size(), 1u);
    EXPECT_EQ(installs[0].clientIds, std::vector<long long>({virt}));
    EXPECT_EQ(installs[0].packageIds, std::vector<long long>({1})) << "the media-agent package is dropped";
    EXPECT_TRUE(logContains("is virtual client. Not consulting package table"));
}

TEST_F(ClientUpgradeTest, AnUpgradeRaisesTheClientToTheCurrentReleaseOnce)
{
    const int older = installClient("older", 15);
    const int admin = createUser("upgrade-admin", "upgrade-admin-pw");
    const int rc = UpgradeClient(static_cast<unsigned long>(admin), 0, nullptr, older, nullptr);
    const auto installs = seenOf(NXInstallManager::INSTALL_CLIENT);
    ASSERT_EQ(installs.size(), 1u);
    EXPECT_EQ(installs[0].releaseId, NX_CURRENT_RELEASE_ID);
    EXPECT_EQ(installs[0].buildString, NX_CURRENT_BUILD_STRING);
    EXPECT_EQ(installs[0].requestType, NXInstallManager::RequestType_CLIENT_UPGRADE);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(scalar("SELECT releaseId FROM APP_Client WHERE id = " + std::to_string(older)), NX_CURRENT_RELEASE_ID);

    // Already there: nothing more is sent.
    EXPECT_EQ(UpgradeClient(static_cast<unsigned long>(admin), 0, "older", 0, nullptr), 0);
    EXPECT_EQ(seenOf(NXInstallManager::INSTALL_CLIENT).size(), 1u);
}

TEST_F(ClientUpgradeTest, TheDeconfiguredClientsOfAnOlderReleaseAreDoneAndAFailingOneIsReported)
{
    // Four de-configured clients of older releases (their agents marked
    // deleted): one whose configuration cannot be read, one whose record
    // cannot be written when it is configured; and a client of this release.
    const int failsInstall = installClient("old-a", 14);
    const int ghost = installClient("old-b", 15);
    const int oldC = installClient("old-c", 15);
    const int oldD = installClient("old-d", 14);
    installClient("current", 16);
    exec("UPDATE APP_STXName SET status = status | " + std::to_string(NX_AGENT_STATUS_DELETED) +
         " WHERE clientId IN (" + std::to_string(failsInstall) + ", " + std::to_string(ghost) + ", " +
         std::to_string(oldC) + ", " + std::to_string(oldD) + ")");
    std::vector<ClientEntity> listed;
    ASSERT_EQ(NxInstallManagerDBReader(nullptr).GetDeconfiguredOldClients(16, listed), 0);
    ASSERT_EQ(listed.size(), 4u);

    // old-b's configuration is asked for under a name nothing records; the
    // record of the first client configured (old-a) cannot be written.
    NXSetDispatchOperationHook([this, ghost](ClientSetup* request, ClientSetup*) {
        const long long operation = request->getint64(ClientSetup::operationType);
        if (operation == NXInstallManager::INSTALL_CLIENT)
            NxFaultInjection::arm(NXAM_OP_CLIENT_UPDATE, 5);
        if (operation == NXInstallManager::GET_CLIENT_CONFIG)
            if (CNMessageList* clients = request->getlistobject(ClientSetup::clients, false))
                for (CNMessageBase& entry : *clients) {
                    auto* entity = entry.getObjectAccessor(ClientsComposition::clientInfo, true)
                                       ->getObjectAccessor(App::ClientInfo::client, true)
                                       ->getObjectAccessor(App::Client::clientEntity, true);
                    if (entity->getint64(ClientEntity::clientId) == ghost) {
                        entity->setint64(ClientEntity::clientId, 424242);
                        entity->setstring(ClientEntity::clientName, "ghost");
                        entity->setstring(ClientEntity::GUID, "GUID-ghost");
                        entity->setstring(ClientEntity::hostName, "ghost.example");
                    }
                }
        record(*request);
    });
    const int rc = UpgradeAllDeconfiguredClients("Instance001", 16);
    NxFaultInjection::disarm(NXAM_OP_CLIENT_UPDATE);
    EXPECT_EQ(rc, static_cast<int>(NX_MSG_CONFIG_CLIENT_LOOKUP_FAILED)) << "the first failure is the result";
    const auto configs = seenOf(NXInstallManager::GET_CLIENT_CONFIG);
    ASSERT_EQ(configs.size(), 1u);
    const auto installs = seenOf(NXInstallManager::INSTALL_CLIENT);
    const auto deconfigures = seenOf(NXInstallManager::DECONFIGURE_CLIENT);
    ASSERT_EQ(installs.size(), 1u);
    ASSERT_EQ(deconfigures.size(), 1u);
    EXPECT_EQ(installs[0].clientIds, std::vector<long long>({failsInstall, oldC, oldD}));
    EXPECT_EQ(deconfigures[0].clientIds, std::vector<long long>({oldC, oldD}));
    EXPECT_EQ(installs[0].releaseString, NX_CURRENT_RELEASE_STRING);
    EXPECT_EQ(installs[0].buildString, NX_CURRENT_BUILD_STRING);
    EXPECT_TRUE(logContains("GET_CLIENT_CONFIG failed for client [" + std::to_string(ghost) + "/old-b]"))
        << "the unreadable client is reported";
    EXPECT_TRUE(logContains("INSTALL_CLIENT failed for client [" + std::to_string(failsInstall) + "/old-a]"))
        << "the client that failed is reported";
    // The others are done: recorded at the current release; the two that
    // failed keep their old one.
    const struct {
        int client;
        int release;
    } releases[] = {{oldC, NX_CURRENT_RELEASE_ID}, {oldD, NX_CURRENT_RELEASE_ID}, {failsInstall, 14}, {ghost, 15}};
    for (const auto& r : releases) {
        SCOPED_TRACE(r.client);
        EXPECT_EQ(scalar("SELECT releaseId FROM APP_Client WHERE id = " + std::to_string(r.client)), r.release);
    }
    // The clients that were done are de-configured again: their agents are
    // marked deleted, as before the upgrade.
    for (int client : {oldC, oldD}) {
        SCOPED_TRACE(client);
        EXPECT_EQ(scalar("SELECT count(*) FROM APP_STXName WHERE clientId = " + std::to_string(client) +
                         " AND (status & " + std::to_string(NX_AGENT_STATUS_DELETED) + ") = 0"),
                  0);
    }
}

TEST_F(ClientUpgradeTest, ClientsLeftConfiguredByACutOffUpgradeAreDeconfiguredByTheNextRun)
{
    const int oldA = installClient("cut-a", 14);
    const int oldB = installClient("cut-b", 15);
    const std::string both = std::to_string(oldA) + ", " + std::to_string(oldB);
    markAgentsDeleted(both);
    const std::string live = liveAgents(both);

    // The run stops once both clients are configured at the new release,
    // before their de-configure.
    NXSetDispatchOperationHook([](ClientSetup* request, ClientSetup*) {
        if (request->getint64(ClientSetup::operationType) == NXInstallManager::DECONFIGURE_CLIENT)
            throw std::runtime_error("stopped before the de-configure");
    });
    EXPECT_NE(UpgradeAllDeconfiguredClients("Instance001", 16), 0);
    NXSetDispatchOperationHook(nullptr);
    EXPECT_EQ(scalar("SELECT count(*) FROM APP_Client WHERE id IN (" + both +
                     ") AND releaseId = " + std::to_string(NX_CURRENT_RELEASE_ID)),
              2);
    EXPECT_GT(scalar(live), 0) << "the agents are configured again";
    EXPECT_EQ(scalar("SELECT count(*) FROM APP_ClientLifecyclePending WHERE kind = 'deconfigure'"), 2);
    std::vector<ClientEntity> listed;
    ASSERT_EQ(NxInstallManagerDBReader(nullptr).GetDeconfiguredOldClients(16, listed), 0);
    EXPECT_TRUE(listed.empty()) << "the reader no longer lists them";

    // The next run de-configures them.
    EXPECT_EQ(UpgradeAllDeconfiguredClients("Instance001", 16), 0);
    EXPECT_EQ(scalar(live), 0);
    EXPECT_EQ(scalar("SELECT count(*) FROM APP_ClientLifecyclePending"), 0);
}

// Of two clients configured at the new release, the de-configure of the
// first fails (its state cannot be written): the other is de-configured and
// cleared, the failing one stays marked with its agents live, and the next
// run de-configures it alone.
TEST_F(ClientUpgradeTest, AClientWhoseDeconfigureFailsStaysMarkedAndTheNextRunCompletesIt)
{
    const int failing = installClient("fail-a", 14);
    const int done = installClient("fail-b", 15);
    markAgentsDeleted(std::to_string(failing) + ", " + std::to_string(done));
    auto live = [](int client) { return liveAgents(std::to_string(client)); };

    NXSetDispatchOperationHook([this](ClientSetup* request, ClientSetup*) {
        if (request->getint64(ClientSetup::operationType) == NXInstallManager::DECONFIGURE_CLIENT)
            NxFaultInjection::arm(NXIM_OP_SPECIAL_CLIENT_STATES, 5);
        record(*request);
    });
    EXPECT_NE(UpgradeAllDeconfiguredClients("Instance001", 16), 0);
    NxFaultInjection::disarm(NXIM_OP_SPECIAL_CLIENT_STATES);
    NXSetDispatchOperationHook([this](ClientSetup* request, ClientSetup*) { record(*request); });
    EXPECT_TRUE(logContains("DECONFIGURE_CLIENT failed for client [" + std::to_string(failing) + "/fail-a]"));
    EXPECT_GT(scalar(live(failing)), 0) << "configured at the new release and not de-configured";
    EXPECT_EQ(scalar(live(done)), 0);
    EXPECT_EQ(text("SELECT group_concat(clientId) FROM APP_ClientLifecyclePending WHERE kind = 'deconfigure'"),
              std::to_string(failing));

    EXPECT_EQ(UpgradeAllDeconfiguredClients("Instance001", 16), 0);
    const auto deconfigures = seenOf(NXInstallManager::DECONFIGURE_CLIENT);
    ASSERT_EQ(deconfigures.size(), 2u);
    EXPECT_EQ(deconfigures[1].clientIds, std::vector<long long>({failing}));
    EXPECT_EQ(scalar(live(failing)), 0);
    EXPECT_EQ(scalar("SELECT count(*) FROM APP_ClientLifecyclePending"), 0);
}

TEST_F(ClientUpgradeTest, TheUpgradeCheckAnswersForKnownAndUnknownClients)
{
    const int checked = installClient("checked", 15);
    const int blocked = installClient("blocked", 15);
    const int together = installClient("together", 15);
    const int partner = installClient("partner", 15);
    exec("INSERT INTO kelClientUpgradeBlock (clientId, releaseId) VALUES (" + std::to_string(blocked) +
         ", 16);"
         "INSERT INTO kelClientUpgradeTogether (clientId, otherClientId) VALUES (" +
         std::to_string(together) + ", " + std::to_string(partner) + ")");
    std::string text;
    EXPECT_FALSE(CanClientBeUpgraded(4242, 0, text, nullptr));
    EXPECT_EQ(text, "Client lookup failed");
    EXPECT_TRUE(seen().empty());

    const struct {
        const char* what;
        int client;
        bool answer;
        const char* text; // a part of the error text
    } cases[] = {
        {"a client that can be upgraded", checked, true, ""},
        // The request fails: its entry's text is the answer's.
        {"a client whose upgrade is blocked", blocked, false, "CHECK_INSTALL_REQUIREMENTS failed"},
        // Its entry names the clients to upgrade with it.
        {"a client that must be upgraded with another", together, false, "partner"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        text.clear();
        const std::size_t before = seenOf(NXInstallManager::CHECK_INSTALL_REQUIREMENTS).size();
        EXPECT_EQ(CanClientBeUpgraded(static_cast<unsigned long>(c.client), 7, text, nullptr), c.answer) << text;
        EXPECT_NE(text.find(c.text), std::string::npos) << text;
        const auto checks = seenOf(NXInstallManager::CHECK_INSTALL_REQUIREMENTS);
        ASSERT_EQ(checks.size(), before + 1);
        EXPECT_EQ(checks.back().clientIds, std::vector<long long>({c.client}));
        EXPECT_EQ(checks.back().packageIds, std::vector<long long>({1}));
        EXPECT_EQ(checks.back().releaseString, NX_CURRENT_RELEASE_STRING);
    }
}

// The answer of the check is read by its request-level code first, then by
// its first entry's error; the entry's text is the answer's text whatever
// the code. The pipeline itself answers a failed entry with a failed request,
// so these shapes are built here as a peer's answer could hold them.
TEST(UpgradeCheckAnswerTest, TheRequestCodeAndTheFirstEntrysErrorDecideTogether)
{
    constexpr long long kNone = -2; // the field is not set
    const struct {
        const char* what;
        long long requestCode;
        long long entryCode;
        const char* entryText; // null: the entry carries no error block
        bool upgradable;
        const char* text; // the error text after the read, from "before"
    } cases[] = {
        {"request 0, entry in error", 0, 0x4000280, "entry refused", false, "entry refused"},
        {"request failed, entry without error", -1, kNone, nullptr, false, "before"},
        {"request failed, entry with a text only", 5, kNone, "the entry's own words", false, "the entry's own words"},
        {"request 0, entry's error block without a code", 0, kNone, "noted", true, "noted"},
        {"request 0, entry without error", 0, kNone, nullptr, true, "before"},
        {"no request-level code", kNone, kNone, nullptr, false, "before"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ClientSetup answer;
        if (c.requestCode != kNone)
            answer.getObjectAccessor<KELError>(ClientSetup::error, true)->setint64(KELError::errorCode, c.requestCode);
        CNMessageBase& entry = answer.getlistobject(ClientSetup::clients, true)->append();
        if (c.entryText) {
            auto* error = entry.getObjectAccessor<KELError>(ClientsComposition::error, true);
            error->setstring(KELError::errorString, c.entryText);
            if (c.entryCode != kNone)
                error->setint64(KELError::errorCode, c.entryCode);
        }
        std::string text = "before";
        EXPECT_EQ(NXReadUpgradeCheckAnswer(answer, text), c.upgradable);
        EXPECT_EQ(text, c.text);
    }
}

TEST_F(ClientUpgradeTest, BaselinesFollowTheHubnodeReleaseAndClientsBehindItRaiseAnAlert)
{
    const std::string behind = std::to_string(installClient("behind", 15));
    const std::string upToDate = std::to_string(installClient("uptodate", 16));
    exec("UPDATE APP_Client SET releaseId = 16 WHERE id = 2");
    ASSERT_TRUE(UpdateBaseline());
    EXPECT_EQ(scalar("SELECT Baseline FROM kelInstalledPackages WHERE ClientId = " + behind), 0);
    EXPECT_EQ(scalar("SELECT Baseline FROM kelInstalledPackages WHERE ClientId = " + upToDate), 1);

    CheckForUpdatesAlerts();
    EXPECT_EQ(scalar("SELECT count(*) FROM EV_ConsoleEvent"), 1);
    EXPECT_EQ(scalar("SELECT count(*) FROM EV_ConsoleEvent WHERE messageText LIKE '%behind%'"), 1);

    {
        NxFaultInjection::ScopedArm fault(NXIM_OP_UPDATE_BASELINE, 5);
        EXPECT_FALSE(UpdateBaseline());
    }
}

TEST_F(ClientUpgradeTest, TheHubnodeVirtualServerAgentUpgradesFromItsPreviousRelease)
{
    // The agent content of a release before dynamic content is upgraded
    // (and the Hubnode's client marked upgraded); a later release has
    // nothing to upgrade. Without a recorded previous release the upgrade
    // starts from release 0.
    const struct {
        const char* what;
        int previousRelease; // -1: none recorded
        const char* fault;
        bool result;
        long long marked;
    } cases[] = {
        {"no previous release recorded", -1, nullptr, true, 1},
        {"an older release", 14, nullptr, true, 1},
        {"a release with dynamic content", 15, nullptr, true, 0},
        {"the upgrade mark cannot be written", 14, NXIM_OP_UPGRADE_VSA, false, 0},
    };
    const std::string marks = "SELECT count(*) FROM APP_ClientProp WHERE clientId = 2 AND attrName = '" +
                              std::string(NXIM_PROP_VSA_UPGRADED) + "'";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        exec("DELETE FROM APP_ClientProp WHERE clientId = 2 AND attrName IN ('Previous Release Id', '" +
             std::string(NXIM_PROP_VSA_UPGRADED) + "')");
        if (c.previousRelease >= 0) {
            ASSERT_EQ(ClientProperties(2).setPreviousReleaseId(c.previousRelease, nullptr), 0);
        }
        std::unique_ptr<NxFaultInjection::ScopedArm> fault;
        if (c.fault)
            fault = std::make_unique<NxFaultInjection::ScopedArm>(c.fault, 5);
        EXPECT_EQ(UpgradeVirtualServerAgentOnHN(), c.result);
        EXPECT_EQ(scalar(marks), c.marked);
    }
    EXPECT_TRUE(logContains("VSA upgrade completed for HN"));
    EXPECT_TRUE(logContains("VSA upgrade failed for HN"));
}

} // namespace
