// Moving a recorded client to another domain, against a test peer that plays
// the client: the client is told to register with the target Hubnode (its
// names, firewall settings, the account and authorization code given) and
// only once its own entry confirmed is it uninstalled here, for the
// requester itself, whose right on the client is judged before anything is
// sent; moves to an unknown domain or to this one send nothing; a client that
// refuses, in its entry or as a whole, answers nothing or stays silent stays
// here; a move cut off after the client confirmed is completed by the next
// run without asking the client again.
#include <fstream>
#include <stdexcept>
#include <string>

#include "foundation/NXInstallMessageIds.h"
#include "include/NXInstallManagerApi.h"
#include "intake/NXInstallManagerRequestPipeline.h"
#include "lifecycle/NXClientDomainMove.h"
#include "platform/appmodel/NXGlobalParam.h"
#include "platform/message/AppMessages.h"
#include "platform/message/CommonMessages.h"
#include "platform/net/NXNetFrame.h"
#include "platform/security/NXSecurityStore.h"
#include "support/NXLifecycleTestSupport.h"
#include "support/NXTestClientPeer.h"

namespace {

using NXInstallManager::ClientSetup;
using NXInstallManager::KELError;
using NxEntities::ClientEntity;
using peertest::NXTestClientPeer;
using peertest::Reply;

constexpr int kClient = 1000;
constexpr int kTarget = 5;

// A client that answers the move with its own entry in error `entryCode`
// and request-level code `requestCode`.
Reply refusing(long long entryCode, long long requestCode)
{
    return Reply::answer([entryCode, requestCode](const ClientSetup& request) {
        auto answer = std::make_unique<ClientSetup>();
        if (const CNMessageList* clients = request.getlistobject(ClientSetup::clients))
            *answer->getlistobject(ClientSetup::clients, true) = *clients;
        (*answer->getlistobject(ClientSetup::clients, true))[0]
            .getObjectAccessor<KELError>(NXInstallManager::ClientsComposition::error, true)
            ->setint64(KELError::errorCode, entryCode);
        answer->getObjectAccessor<KELError>(ClientSetup::error, true)->setint64(KELError::errorCode, requestCode);
        return answer;
    });
}

class ClientDomainMoveTest : public NXLifecycleTest {
protected:
    void SetUp() override
    {
        NXLifecycleTest::SetUp();
        loadConfiguration("", "", clientSessions(2));
        // The file-system package's catalogue, and the target domain with
        // its firewall settings.
        addFileSystemCatalogue();
        exec("INSERT INTO APP_Orbis (id, aliasName) VALUES (5, 'hub5');"
             "INSERT INTO APP_OrbisInfo (orbisId, OBHostName, sqlAccessInfo, firewallConnectionType, "
             "ProxyClientName, ProxyHostName, ProxyPortNumber) VALUES (5, 'hub5.example', '', 1, 'proxy-client', "
             "'proxy.example', 8403);"
             "INSERT INTO APP_Orbis (id, aliasName) VALUES (6, 'hub6')");
    }

    // A test that cuts a run with the dispatch hook leaves no hook behind,
    // whatever way it ends.
    void TearDown() override
    {
        NXSetDispatchOperationHook({});
        NXLifecycleTest::TearDown();
    }

    // The client to move, recorded at the peer's address, with the
    // file-system package.
    void addClient(unsigned port)
    {
        exec("INSERT INTO APP_Client (id, name, kelOperatingSystemId, net_hostname, releaseId, nxdPort, evmgrcPort, "
             "jobResultDir, GUID, displayName) VALUES (1000, 'mover', 1, '127.0.0.1', 16, " +
             std::to_string(port) +
             ", 8402, 'N/A', 'GUID-1000', 'mover');"
             "INSERT INTO kelInstalledPackages (ClientId, kelPackageID, OpType) VALUES (1000, 1, 'Install')");
    }

    long long packages() { return scalar("SELECT count(*) FROM kelInstalledPackages WHERE ClientId = 1000"); }
    long long deleted() { return scalar("SELECT deleted FROM APP_Client WHERE id = 1000"); }

    // Registration information with an account and an authorization code.
    NXInstallManager::ClientRegistrationInfo registration()
    {
        NXInstallManager::ClientRegistrationInfo info;
        Common::UserPassword account;
        account.setstring(Common::UserPassword::userName, "mover-at-hub5");
        info.setObjectAccessor(NXInstallManager::ClientRegistrationInfo::userAccount, account);
        info.setstring(NXInstallManager::ClientRegistrationInfo::authcode, "AUTH5CODE");
        m_secrets.push_back("AUTH5CODE");
        return info;
    }
};

TEST_F(ClientDomainMoveTest, AConfirmedMoveTellsTheClientThenRemovesItHere)
{
    NXTestClientPeer peer({peertest::echoEntry()});
    addClient(peer.port());
    const int requester = createUser("mover-admin", "mover-admin-pw");
    NXInstallManager::ClientRegistrationInfo info = registration();
    CZuString text;
    ASSERT_EQ(RegisterClientToNewOB(static_cast<unsigned long>(requester), 0, kClient, kTarget, &info, &text), 0)
        << text.c_str();

    // The client was told where to register, with what.
    ASSERT_EQ(peer.requestCount(), 1u);
    const ClientSetup sent = peer.requests()[0];
    EXPECT_EQ(sent.getint64(ClientSetup::operationType), NXInstallManager::REGISTER_TO_NEW_ORBIS);
    const CNMessageBase* hubnode = sent.getObjectAccessor(ClientSetup::hubnodeInfo)
                                       ->getObjectAccessor(NXInstallManager::HubnodeInfo::hubnodeClient);
    EXPECT_EQ(hubnode->getstring(ClientEntity::hostName), "hub5.example");
    EXPECT_EQ(sent.getObjectAccessor(ClientSetup::clientAuthentication)
                  ->getObjectAccessor(NXInstallManager::ClientAuthentication::userAccount)
                  ->getstring(Common::UserPassword::userName),
              "mover-at-hub5");
    EXPECT_EQ(
        sent.getObjectAccessor(ClientSetup::organization)->getstring(NXInstallManager::OrganizationInfo::authcode),
        "AUTH5CODE");
    const CNMessageBase* options = sent.getObjectAccessor(ClientSetup::installOptions);
    const CNMessageBase* firewall =
        options ? options->getObjectAccessor(NXInstallManager::InstallOptions::firewallConfig) : nullptr;
    ASSERT_NE(firewall, nullptr);
    EXPECT_EQ(firewall->getstring(NXInstallManager::FirewallConfig::proxyHostName), "proxy.example");
    EXPECT_EQ(firewall->getint64(NXInstallManager::FirewallConfig::proxyPort), 8403);
    EXPECT_EQ(peertest::entityOf(sent)->getint64(ClientEntity::clientId), kClient);
    EXPECT_EQ(peertest::entityOf(sent)->getstring(ClientEntity::clientName), "mover");

    // Then it went here.
    EXPECT_EQ(deleted(), 1);
    EXPECT_EQ(packages(), 0);
}

TEST_F(ClientDomainMoveTest, MovesToNoKnownOtherDomainOrOfAnUnknownClientSendNothing)
{
    NXTestClientPeer peer({peertest::echoEntry()});
    addClient(peer.port());
    const struct {
        const char* what;
        int client;
        int target;
        unsigned long code;
        const char* text;
    } cases[] = {
        {"no domain", kClient, 0, NX_MSG_MOVE_TARGET_UNKNOWN, "domain 0"},
        {"registration refused", kClient, 1, NX_MSG_MOVE_TARGET_UNKNOWN, "domain 1"},
        {"this domain", kClient, 2, NX_MSG_MOVE_TARGET_UNKNOWN, "domain 2"},
        {"a domain without connection data", kClient, 6, NX_MSG_MOVE_TARGET_UNKNOWN, "domain 6"},
        {"no such domain", kClient, 9, NX_MSG_MOVE_TARGET_UNKNOWN, "domain 9"},
        {"no such client", 4242, kTarget, NX_MSG_CONFIG_CLIENT_LOOKUP_FAILED, "Failed to get client with ID [4242]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CZuString text;
        EXPECT_EQ(RegisterClientToNewOB(0, 0, c.client, c.target, nullptr, &text), static_cast<int>(c.code));
        EXPECT_NE(std::string(text.c_str()).find(c.text), std::string::npos) << text.c_str();
    }
    EXPECT_EQ(peer.requestCount(), 0u);
    EXPECT_EQ(deleted(), 0);
    EXPECT_EQ(packages(), 1);
}

TEST_F(ClientDomainMoveTest, AClientThatRefusesOrStaysSilentStaysHere)
{
    ClientSetup empty;
    empty.getObjectAccessor<KELError>(ClientSetup::error, true)->setint64(KELError::errorCode, 0);
    const struct {
        const char* what;
        Reply reply;
        int code;
    } cases[] = {
        {"refuses", refusing(77, 77), 77},
        {"refuses in its entry only", refusing(55, 0), 55},
        {"answers with no entry", Reply::answerWith(empty), -1},
        {"answers with an empty message", Reply::answerWith(ClientSetup()), -1},
        {"silent", Reply::silence(), NXNET_TIMED_OUT},
        {"answers about another client", Reply::answerWith(peertest::replyFor("intruder", "127.0.0.1")), -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        exec("DELETE FROM kelInstalledPackages; DELETE FROM APP_Client WHERE id = 1000");
        NXTestClientPeer peer({c.reply});
        addClient(peer.port());
        CZuString text;
        EXPECT_EQ(RegisterClientToNewOB(0, 0, kClient, kTarget, nullptr, &text), c.code);
        EXPECT_STREQ(text.c_str(), "Failed to register client [127.0.0.1] to HN [hub5.example]");
        EXPECT_EQ(peer.requestCount(), 1u);
        EXPECT_EQ(deleted(), 0);
        EXPECT_EQ(packages(), 1);
        EXPECT_EQ(scalar("SELECT count(*) FROM APP_ClientLifecyclePending"), 0);
        peer.stop();
    }
}

TEST_F(ClientDomainMoveTest, OnlyARequesterWithTheRightOnTheClientMovesIt)
{
    // Agents are installed with a login: the requester's own right on the
    // client is judged before the client hears of the move.
    setParam(NX_GP_USE_SECURE_AGENT_INSTALL, "1");
    const int stranger = createUser("stranger", "stranger-pw");
    const int installer = createUser("installer", "installer-pw");
    grant(installer, NX_CAP_INSTALL_CLIENT, NX_SEC_ENTITY_CLIENT, kClient);
    NXTestClientPeer peer({peertest::echoEntry()});
    addClient(peer.port());

    const struct {
        const char* what;
        int user;
        unsigned long code;
    } refused[] = {
        {"a user without the right", stranger, NX_MSG_USER_REFUSED_WITH_REASON},
        {"no user", 0, NX_MSG_REQUESTER_NOT_ADMITTED},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        CZuString text;
        EXPECT_EQ(RegisterClientToNewOB(static_cast<unsigned long>(c.user), 0, kClient, kTarget, nullptr, &text),
                  static_cast<int>(c.code));
        EXPECT_NE(std::string(text.c_str()), "");
        EXPECT_EQ(peer.requestCount(), 0u) << "nothing is sent";
        EXPECT_EQ(packages(), 1);
        EXPECT_EQ(deleted(), 0);
    }

    CZuString text;
    EXPECT_EQ(RegisterClientToNewOB(static_cast<unsigned long>(installer), 0, kClient, kTarget, nullptr, &text), 0)
        << text.c_str();
    EXPECT_EQ(peer.requestCount(), 1u);
    EXPECT_EQ(deleted(), 1);
    EXPECT_EQ(packages(), 0);
}

TEST_F(ClientDomainMoveTest, AMoveCutOffAfterTheClientConfirmedIsCompletedByTheNextRun)
{
    // The client confirms, and the uninstall here stops where it is
    // dispatched: the work is cut between the client's answer and the
    // records here.
    NXTestClientPeer peer({peertest::echoEntry()});
    NXSetDispatchOperationHook([](ClientSetup* request, ClientSetup*) {
        if (request->getint64(ClientSetup::operationType) == NXInstallManager::UNINSTALL_CLIENT)
            throw std::runtime_error("stopped before the uninstall");
    });
    addClient(peer.port());
    CZuString text;
    EXPECT_NE(RegisterClientToNewOB(0, 0, kClient, kTarget, nullptr, &text), 0);
    NXSetDispatchOperationHook(nullptr);
    EXPECT_EQ(peer.requestCount(), 1u);
    EXPECT_EQ(deleted(), 0);
    EXPECT_EQ(scalar("SELECT detail FROM APP_ClientLifecyclePending WHERE clientId = 1000 AND kind = 'move'"), kTarget);

    // A move of the same client elsewhere is refused: it is the target's.
    EXPECT_EQ(RegisterClientToNewOB(0, 0, kClient, 6, nullptr, &text), static_cast<int>(NX_MSG_MOVE_TARGET_UNKNOWN));
    exec("INSERT INTO APP_OrbisInfo (orbisId, OBHostName, sqlAccessInfo) VALUES (6, 'hub6.example', '')");
    EXPECT_EQ(RegisterClientToNewOB(0, 0, kClient, 6, nullptr, &text), -1);

    // The next run removes it here without asking the client again (which
    // now answers to its new domain).
    peer.stop();
    EXPECT_EQ(RegisterClientToNewOB(0, 0, kClient, kTarget, nullptr, &text), 0) << text.c_str();
    EXPECT_EQ(peer.requestCount(), 1u);
    EXPECT_EQ(deleted(), 1);
    EXPECT_EQ(packages(), 0);
    EXPECT_EQ(scalar("SELECT count(*) FROM APP_ClientLifecyclePending"), 0);
}

} // namespace
