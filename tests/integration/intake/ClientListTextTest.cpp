// The client list written as text straight from its rows is, byte for byte,
// the answer that the list's message objects give (one entry a client, each
// read on its own, as the tests keep it for reference): for each kind of
// domain (many clients with a few packages, clients with ten third-party
// packages, names holding what XML escapes and non-ASCII text, two releases,
// a remote user admitted to some clients only) and each kind of request
// (full, identities, owned only, the request types that add a bit, a
// release). The list also stops at the answer limit with the reason, never
// built whole first; at the limit it is written whole.
#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "intake/NXInstallManagerClientProcessor.h"
#include "platform/imdb/NxInstallManagerDBReader.h"
#include "platform/message/CommonMessages.h"
#include "support/NXCacheTestSupport.h"
#include "support/NXProcessorRunSupport.h"
#include "support/NXSecurityTestSupport.h"

namespace {

using NXInstallManager::ClientAuthentication;
using NXInstallManager::ClientsComposition;
using NXInstallManager::ClientSetup;
using NxEntities::ClientEntity;
using ProcessorRun = nxprocessortest::Run;

class ClientListTextTest : public NXSecurityTest {
protected:
    void SetUp() override
    {
        NXSecurityTest::SetUp();
        setParam("UserActivationEnabled", "0");
        m_installer = createUser("inst1", "inst1-pw");
        m_clientAdmin = createUser("own1", "own1-pw");
        m_logins = {{"inst1", stored("inst1-pw")}, {"own1", stored("own1-pw")}};
        grant(m_installer, NX_CAP_INSTALL_CLIENT, NX_SEC_ENTITY_HUBNODE, 2);
    }

    // `count` clients from id `first`, named `prefix` and a number, of
    // release 16 or (every third) 15, each with the packages of `packages`
    // (a SQL list of ids) and, every fifth, owned by the user own1.
    void addClients(int first, int count, const std::string& prefix, const std::string& packages)
    {
        const std::string ids = "WITH RECURSIVE n(i) AS (SELECT " + std::to_string(first) +
                                " UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(first + count - 1) + ") ";
        exec(ids +
             "INSERT INTO APP_Client (id, name, net_hostname, nxdPort, kelOperatingSystemId, releaseId) "
             "SELECT i, '" +
             prefix + "' || i, '" + prefix +
             "' || i || '.example', 8400, 2, CASE WHEN i % 3 = 0 THEN 15 ELSE 16 END "
             "FROM n");
        if (!packages.empty())
            exec(ids +
                 "INSERT INTO kelInstalledPackages (ClientId, kelPackageID) SELECT i, p.id FROM n, "
                 "(SELECT value AS id FROM json_each('[" +
                 packages + "]')) p");
        exec(ids + "INSERT INTO APP_ClientOwner (clientId, userId, owner) SELECT i, " + std::to_string(m_clientAdmin) +
             ", 'own1' FROM n WHERE i % 5 = 0");
        exec(ids + "INSERT INTO APP_ClientOwner (clientId, userId, owner) SELECT i, " + std::to_string(m_installer) +
             ", 'inst1' FROM n WHERE i % 7 = 0");
    }

    void login(ClientSetup& request, const std::string& user)
    {
        if (user.empty())
            return;
        auto* account = request.getObjectAccessor<ClientAuthentication>(ClientSetup::clientAuthentication, true)
                            ->getObjectAccessor<Common::UserPassword>(ClientAuthentication::userAccount, true);
        account->setstring(Common::UserPassword::userName, user);
        bstring secret;
        secret = m_logins.at(user);
        account->setpstringobject(Common::UserPassword::password, secret);
    }

    // The answer the list's message objects give for the processor's answer
    // `written`: the same answer, its list made again one entry a client,
    // each read on its own, the filters applied client by client.
    static std::string reference(const ClientSetup& written, int release, int filter, int userId,
                                 const std::vector<long long>& admitted, bool remote)
    {
        ClientSetup answer(written);
        CNMessageList* list = answer.getlistobject(ClientSetup::clients, true);
        list->clear();
        NxInstallManagerDBReader reader(nullptr);
        CNMessageList listed(ClientEntity::classDef());
        EXPECT_EQ(reader.GetClientListByRelease(userId, release, filter, listed), 0);
        for (const CNMessageBase& item : listed) {
            const auto id = static_cast<unsigned long>(item.getint64(ClientEntity::clientId));
            if (userId > 0 && (filter & 0x800) && reader.GetClientOwnerStatus(id, userId) != 1)
                continue;
            if (remote && std::find(admitted.begin(), admitted.end(), static_cast<long long>(id)) == admitted.end())
                continue;
            ClientsComposition entry;
            entry.setXmlWriteFlag(true);
            if (filter & (0x80 | 0x400)) {
                entry.getObjectAccessor<App::ClientInfo>(ClientsComposition::clientInfo, true)
                    ->getObjectAccessor<App::Client>(App::ClientInfo::client, true)
                    ->setObjectAccessor(App::Client::clientEntity, item);
            } else {
                EXPECT_EQ(reader.GetInstalledClientConfigAndPackages(id, &entry, false), 0);
            }
            list->push_back(entry);
        }
        std::string xml;
        answer.serialize(xml);
        return xml;
    }

    std::map<std::string, std::string> m_logins;
    int m_installer = 0;
    int m_clientAdmin = 0;
};

TEST_F(ClientListTextTest, TheWrittenListIsTheAnswerOfTheListsMessages)
{
    // Clients with names that XML escapes and non-ASCII names, a deleted
    // client, a client whose release and system the catalogue does not
    // know; a user admitted to two clients only.
    exec("INSERT INTO APP_Client (id, name, net_hostname, nxdPort, kelOperatingSystemId, releaseId) VALUES "
         "(20001, 'a&b<c>\"d''e', 'h&<>\"''.example', 8400, 2, 16), "
         "(20002, 'kl\xC3\xBC"
         "ster-\xE6\x9D\xB1\xE4\xBA\xAC', 'ex\xC3\xA4mple', 8400, 999, 77)");
    exec("INSERT INTO APP_Client (id, name, net_hostname, deleted, releaseId) VALUES (20003, 'gone', 'gone', 1, 16)");
    exec("INSERT INTO kelPackage (id, name) VALUES (6001, 'Third <party> & \"one\"')");
    exec("INSERT INTO kelInstalledPackages (ClientId, kelPackageID) VALUES (20001, 1), (20001, 6001), (20002, 51)");
    grant(m_clientAdmin, NX_CAP_INSTALL_CLIENT, NX_SEC_ENTITY_CLIENT, 20001);
    grant(m_clientAdmin, NX_CAP_INSTALL_CLIENT, NX_SEC_ENTITY_CLIENT, 40010);

    const struct {
        const char* what;
        int first;
        int count;
        std::string packages;
    } domains[] = {
        {"12,000 clients with two or three packages", 100, 12000, "1, 2"},
        {"300 clients with ten third-party packages", 40001, 300,
         "6000, 6001, 6002, 6003, 6004, 6005, 6006, 6007, 6008, 6009"},
    };
    exec("INSERT OR IGNORE INTO kelPackage (id, name) SELECT 6000 + value, 'Third-party package ' || (6000 + value) "
         "FROM json_each('[0,1,2,3,4,5,6,7,8,9]')");
    const struct {
        const char* what;
        std::string attributes;
        std::string user;
        CNMessageOrigin origin;
    } requests[] = {
        {"full", "", "", CNMessageOrigin::Internal},
        {"identities (0x80)", "requestFlags=\"128\"", "", CNMessageOrigin::Internal},
        {"identities (0x400), release 15", "requestFlags=\"1024\" releaseId=\"15\"", "", CNMessageOrigin::LocalPeer},
        {"owned only by own1", "requestFlags=\"2048\"", "own1", CNMessageOrigin::LocalPeer},
        {"owned only by inst1, identities", "requestFlags=\"2176\"", "inst1", CNMessageOrigin::LocalPeer},
        {"request type 6 (deconfigured agents)", "requestType=\"6\"", "", CNMessageOrigin::Internal},
        {"request type 7", "requestType=\"7\" releaseId=\"16\"", "", CNMessageOrigin::Internal},
        {"request type 10 with 0x80", "requestType=\"10\" requestFlags=\"128\"", "", CNMessageOrigin::Internal},
        {"request type 9", "requestType=\"9\"", "", CNMessageOrigin::Internal},
        {"a remote installer (the Hubnode's information as a user sees it)", "", "inst1", CNMessageOrigin::RemotePeer},
        {"a remote user admitted to two clients only", "", "own1", CNMessageOrigin::RemotePeer},
    };
    for (const auto& domain : domains) {
        SCOPED_TRACE(domain.what);
        addClients(domain.first, domain.count, "c", domain.packages);
        for (const auto& r : requests) {
            SCOPED_TRACE(r.what);
            auto request = nxcachetest::request("operationType=\"15\" " + r.attributes, {}, r.origin);
            login(*request, r.user);
            const int release = static_cast<int>(request->getint64(ClientSetup::releaseId));
            int filter = static_cast<int>(request->getint64(ClientSetup::requestFlags));
            if (request->isSet(ClientSetup::requestType)) {
                const auto type = request->getint64(ClientSetup::requestType);
                filter |= type == 6 ? 0x1 : type == 7 ? 0x2 : type == 10 ? 0x4 : type == 9 ? 0x8 : 0x40;
            }
            const int userId = r.user == "own1" ? m_clientAdmin : r.user == "inst1" ? m_installer : 0;
            ProcessorRun run(std::move(request));
            ASSERT_TRUE(run.processor->GetClientList()) << run.dump().substr(0, 2000);
            std::vector<long long> admitted;
            if (r.user == "own1")
                admitted = {20001, 40010};
            else if (r.user == "inst1")
                for (const auto& row : rows("SELECT id FROM APP_Client WHERE deleted = 0"))
                    admitted.push_back(std::stoll(row[0]));
            const std::string written = run.dump();
            const std::string expected =
                reference(*run.response(), release, filter, userId, admitted, r.origin == CNMessageOrigin::RemotePeer);
            EXPECT_EQ(written.size(), expected.size());
            if (written != expected) {
                std::size_t at = 0;
                while (at < written.size() && at < expected.size() && written[at] == expected[at])
                    ++at;
                ADD_FAILURE() << "the texts differ from byte " << at << ":\n"
                              << written.substr(at > 200 ? at - 200 : 0, 400) << "\n--- expected ---\n"
                              << expected.substr(at > 200 ? at - 200 : 0, 400);
            }
        }
    }
}

// With the answer limit lowered, a list over it stops at the limit and is
// answered with the reason (the memory turn it took counted for the list
// alone); the twin: at the limit, the list is written whole.
TEST_F(ClientListTextTest, AListOverTheAnswerLimitStopsThereWithTheReason)
{
    addClients(100, 3000, "c", "1, 2");
    // The whole list's text, at the default limit.
    std::string whole;
    {
        ProcessorRun run(nxcachetest::request("operationType=\"15\""));
        ASSERT_TRUE(run.processor->GetClientList());
        whole = run.dump();
    }
    const struct {
        const char* what;
        std::size_t limit;
        bool written;
    } rows[] = {
        {"a limit of a tenth of the list: stopped with the reason", whole.size() / 10, false},
        {"a limit above the list: written whole", whole.size() + 1024, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        loadConfiguration("", "", "[Network]\nnMaxAnswerSize=" + std::to_string(row.limit) + "\n");
        ProcessorRun run(nxcachetest::request("operationType=\"15\""));
        EXPECT_EQ(run.processor->GetClientList(), row.written);
        const std::string answer = run.dump();
        if (row.written) {
            EXPECT_EQ(answer, whole);
            continue;
        }
        EXPECT_EQ(run.topCode(), -1) << answer.substr(0, 500);
        EXPECT_NE(answer.find("over the answer limit of " + std::to_string(row.limit) +
                              " bytes (nMaxAnswerSize of [Network])"),
                  std::string::npos)
            << answer.substr(0, 500);
        EXPECT_TRUE(run.entries().empty());
        EXPECT_LT(answer.size(), 4096u);
    }
}

} // namespace
