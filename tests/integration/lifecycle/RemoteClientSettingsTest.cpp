// Settings of one remote client, against a test peer that plays the client:
// the update of its Hubnode, names, password and job-results directory (the
// password encrypted into the stored form and never logged; the firewall
// configuration following a new Hubnode name only once the client took the
// update), the addresses and the time zone it reports, and the answers and
// failures of each.
#include <cstring>
#include <fstream>

#include "include/NXInstallManagerApi.h"
#include "lifecycle/NXRemoteClientSettings.h"
#include "platform/base/NxFaultInjection.h"
#include "platform/net/NXNetFrame.h"
#include "platform/security/NXKelEncrypt.h"
#include "platform/security/NXPassword.h"
#include "platform/security/NxFwCtrlClnt.h"
#include "support/NXLifecycleTestSupport.h"
#include "support/NXTestClientPeer.h"

namespace {

using NXInstallManager::ClientSetup;
using NXInstallManager::ClientsComposition;
using NxEntities::ClientEntity;
using peertest::NXTestClientPeer;
using peertest::Reply;

// An answer of the client with `fill` applied to its client record.
Reply answerWithClient(std::function<void(App::Client&)> fill, long long code = 0)
{
    // The lambda runs later, once the peer receives a request, so `fill` and `code` are captured
    // by value. A reference to either would dangle, because answerWithClient() has returned by
    // then.
    return Reply::answer([fill, code](const ClientSetup& request) {
        // The entry is built for the host name the request carried, so one scripted answer fits
        // whichever address a test talks to.
        auto answer = std::make_unique<ClientSetup>(
            peertest::replyFor("", peertest::entityOf(request)->getstring(ClientEntity::hostName), 0, code));
        // `fill` runs last, on the record inside the finished reply, so what it sets is not
        // overwritten by replyFor().
        fill(*peertest::clientOf(*answer));
        return answer;
    });
}

// The exchange itself completes here; the refusal lies only in error code 3 of the answer. That
// sets it apart from a stopped peer, where no answer arrives at all.
Reply refusing()
{
    return Reply::answer([](const ClientSetup& request) {
        auto answer = std::make_unique<ClientSetup>();
        // The request's client list is copied back when there is one, so the answer still has its
        // entries and the error code alone makes the call fail.
        if (const CNMessageList* clients = request.getlistobject(ClientSetup::clients))
            *answer->getlistobject(ClientSetup::clients, true) = *clients;
        answer->getObjectAccessor<NXInstallManager::KELError>(ClientSetup::error, true)
            ->setint64(NXInstallManager::KELError::errorCode, 3);
        return answer;
    });
}

// Two kinds of peer are used by the tests. One listens on m_host at port 8400, for calls that know
// only a host name; the other picks its own port, which addClient() records in the client's row so
// that the call finds it there.
class RemoteClientSettingsTest : public NXLifecycleTest {
protected:
    void SetUp() override
    {
        NXLifecycleTest::SetUp();
        loadConfiguration("", "", clientSessions(5));
        // The port of peerAtDefaultPort() is fixed, so the address is the only part of the
        // endpoint that can differ between tests. Tests pass this same m_host to the call under
        // test.
        m_host = peertest::privateLoopbackAddress();
    }

    // A peer reached as these calls reach a client without a recorded port.
    std::unique_ptr<NXTestClientPeer> peerAtDefaultPort(std::vector<Reply> script)
    {
        // The script is used up one reply per request, in order. A call that sends nothing takes
        // no reply, so the n-th reply belongs to the n-th request that reaches the peer.
        return std::make_unique<NXTestClientPeer>(std::move(script), nullptr, m_host, 8400);
    }

    void addClient(int id, const std::string& name, const std::string& host, unsigned port)
    {
        // The values are pasted into the SQL text as they are, so `name` and `host` must not
        // contain a single quote. A test peer has to exist before this runs, since its port is
        // only known then.
        exec("INSERT INTO APP_Client (id, name, net_hostname, nxdPort) VALUES (" + std::to_string(id) + ", '" + name +
             "', '" + host + "', " + std::to_string(port) + ")");
    }

    std::string m_host;
};

TEST_F(RemoteClientSettingsTest, UpdateRemoteClientRefusesMissingInputAndSendsWhatIsGiven)
{
    // Three replies for three calls that go out: two accepted, one refused. The rejected calls of
    // the table come first and must not use any of them, or the later expectations would meet the
    // wrong reply.
    auto peer = peerAtDefaultPort({peertest::echoEntry(), peertest::echoEntry(), refusing()});
    // This text already has the stored form, and the test expects it on the wire unchanged. Unlike
    // RemoteClientUpdate(), which takes clear text and encrypts it, this call passes on what it is
    // given.
    char storedPassword[] = "{NXPW3}c3RvcmVk";
    const struct {
        const char* what;
        const char* host;
        const char* hubnodeClient;
        const char* newHubnode;
        const char* newClient;
        char* password;
        const char* jobResults;
    } refused[] = {
        {"no host", nullptr, "hub", "hub2", nullptr, nullptr, nullptr},
        {"no Hubnode client name", m_host.c_str(), nullptr, "hub2", nullptr, nullptr, nullptr},
        {"nothing to update", m_host.c_str(), "hub", nullptr, nullptr, nullptr, nullptr},
    };
    // Every row also passes "hub.example" as the Hubnode's host. The last row therefore shows that
    // a host for the Hubnode does not count as something to update when no new name, password or
    // directory comes with it.
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(UpdateRemoteClient(c.host, c.hubnodeClient, "hub.example", c.newHubnode, c.newClient, c.password,
                                        c.jobResults));
    }
    // A count of zero shows that the rejections came from checking the arguments. Without it, a
    // false caused by a failed exchange would look the same.
    EXPECT_EQ(peer->requestCount(), 0u);

    // An empty new client name counts as given, and is not sent.
    EXPECT_TRUE(UpdateRemoteClient(m_host.c_str(), "hub", nullptr, nullptr, "", nullptr, nullptr));
    ASSERT_EQ(peer->requestCount(), 1u);
    ClientSetup sent = peer->requests()[0];
    EXPECT_EQ(sent.getint64(ClientSetup::operationType), NXInstallManager::UPDATE_REMOTE_CLIENT);
    // isSet() is asked rather than comparing with "", since an empty name that was sent would read
    // as "" as well.
    EXPECT_FALSE(peertest::entityOf(sent)->isSet(ClientEntity::clientName));
    const auto* hubnode = sent.getObjectAccessor(ClientSetup::hubnodeInfo)
                              ->getObjectAccessor(NXInstallManager::HubnodeInfo::hubnodeClient);
    // With no new Hubnode name given, the current one is sent: "hub" in, "hub" out. The missing
    // Hubnode host reads back as an empty string.
    EXPECT_EQ(hubnode->getstring(ClientEntity::clientName), "hub");
    EXPECT_EQ(hubnode->getstring(ClientEntity::hostName), "");

    // Everything given: the new Hubnode name wins over the current one.
    EXPECT_TRUE(
        UpdateRemoteClient(m_host.c_str(), "hub", "hub.example", "hub2", "renamed", storedPassword, "/var/jobs"));
    ASSERT_EQ(peer->requestCount(), 2u);
    // Assigning to `sent` replaces the message that `hubnode` pointed into, so the pointer has to
    // be fetched again before it is used.
    sent = peer->requests()[1];
    hubnode = sent.getObjectAccessor(ClientSetup::hubnodeInfo)
                  ->getObjectAccessor(NXInstallManager::HubnodeInfo::hubnodeClient);
    EXPECT_EQ(hubnode->getstring(ClientEntity::clientName), "hub2");
    EXPECT_EQ(hubnode->getstring(ClientEntity::hostName), "hub.example");
    EXPECT_EQ(peertest::entityOf(sent)->getstring(ClientEntity::hostName), m_host);
    EXPECT_EQ(peertest::entityOf(sent)->getstring(ClientEntity::clientName), "renamed");
    EXPECT_EQ(peertest::clientOf(sent)->getstring(App::Client::password), storedPassword);
    EXPECT_EQ(peertest::clientOf(sent)->getObjectAccessor(App::Client::jobResultsDir)->getstring(App::FilePath::path),
              "/var/jobs");

    // The client refuses: false.
    EXPECT_FALSE(UpdateRemoteClient(m_host.c_str(), "hub", "hub.example", "hub2", nullptr, nullptr, nullptr));
    // The third request did arrive, so the false above comes from the client's answer and not from
    // an argument check.
    EXPECT_EQ(peer->requestCount(), 3u);
}

// The return value tells whether the exchange worked, not whether addresses came back. A caller
// who needs to know that must look at the list, which may still hold what it held before the call.
TEST_F(RemoteClientSettingsTest, GetRemoteIPsTakesTheFirstEntrysAddressesAndKeepsTheListOnFailure)
{
    auto peer =
        peerAtDefaultPort({answerWithClient([](App::Client& client) {
                               *client.getliststring(App::Client::ipAddresses, true) = {"192.0.2.7", "2001:db8::7"};
                           }),
                           Reply::answerWith([] {
                               // Error code 0 and no client list: a success with nothing to read.
                               // The lambda around it is called on the spot and only serves to
                               // build the message inside the argument list.
                               ClientSetup empty;
                               empty.getObjectAccessor<NXInstallManager::KELError>(ClientSetup::error, true)
                                   ->setint64(NXInstallManager::KELError::errorCode, 0);
                               return empty;
                           }())});
    // The list starts with a stale value so that replacing can be told from appending: two
    // addresses are expected afterwards, not three.
    std::vector<std::string> addresses = {"old"};
    ASSERT_TRUE(GetRemoteIPs(m_host.c_str(), addresses));
    EXPECT_EQ(addresses, (std::vector<std::string>{"192.0.2.7", "2001:db8::7"}));
    EXPECT_EQ(peer->requests()[0].getint64(ClientSetup::operationType), NXInstallManager::GET_REMOTE_IPS);

    // An answer without entries leaves the list as it was.
    ASSERT_TRUE(GetRemoteIPs(m_host.c_str(), addresses));
    EXPECT_EQ(addresses.size(), 2u);

    // Unreachable: false, the list as it was.
    peer->stop();
    // The peer was stopped after its two replies, so this call fails at the connection and not
    // through an error code.
    EXPECT_FALSE(GetRemoteIPs(m_host.c_str(), addresses));
    EXPECT_EQ(addresses.size(), 2u);
}

TEST_F(RemoteClientSettingsTest, TheTimeZoneIsCopiedMemberByMemberWithLongNamesCut)
{
    // The name is 300 characters long so that it cannot fit: 263 of them are expected to arrive
    // and the last 37 to be dropped.
    const std::string longName(300, 'S');
    // Capturing by reference is fine here because `longName` is declared before the peer and so
    // outlives it. The peer runs this lambda only when the first call comes in.
    auto peer = peerAtDefaultPort({answerWithClient([&](App::Client& client) {
                                       auto* zone =
                                           client.getObjectAccessor<App::TimeZone>(App::Client::timeZone, true);
                                       zone->setint64(App::TimeZone::bias, -60);
                                       zone->setstring(App::TimeZone::standardName, longName);
                                       zone->setint64(App::TimeZone::standardBias, 0);
                                       zone->setint64(App::TimeZone::standardDateYear, 0);
                                       zone->setint64(App::TimeZone::standardDateMonth, 10);
                                       zone->setint64(App::TimeZone::standardDateWeekday, 0);
                                       zone->setint64(App::TimeZone::standardDateDay, 5);
                                       zone->setstring(App::TimeZone::daylightName, "Summer");
                                       zone->setint64(App::TimeZone::daylightBias, -60);
                                       zone->setint64(App::TimeZone::daylightDateYear, 0);
                                       zone->setint64(App::TimeZone::daylightDateMonth, 3);
                                       zone->setint64(App::TimeZone::daylightDateWeekday, 0);
                                       zone->setint64(App::TimeZone::daylightDateDay, 5);
                                   }),
                                   answerWithClient([](App::Client&) {}), refusing()});
    KEL_TimeZoneInfo_t zone;
    // Each byte gets a known pattern, so a member the call leaves alone can be recognised
    // afterwards: a four-byte integer of 0x5a bytes reads as 0x5a5a5a5a.
    std::memset(&zone, 0x5a, sizeof zone);
    ASSERT_TRUE(GetRemoteClientTimeZoneInfo(m_host.c_str(), 0, zone));
    EXPECT_EQ(peer->requests()[0].getint64(ClientSetup::operationType), NXInstallManager::GET_REMOTE_TIME_ZONE);
    EXPECT_EQ(zone.bias, -60);
    // Reading the array as a C string also checks that the cut name is terminated. Without a
    // terminator after character 263 the string would run on into the bytes behind it.
    EXPECT_EQ(std::string(zone.standardName), std::string(263, 'S'));
    // The date array holds year, month, weekday and day at indexes 0 to 3. The month 10 is
    // therefore found at index 1 and the day 5 at index 3.
    EXPECT_EQ(zone.standardDate[1], 10);
    EXPECT_EQ(zone.standardDate[3], 5);
    // Zero is a real value here: it must replace the 0x5a pattern, so a zero bias is copied and
    // not taken for "not set".
    EXPECT_EQ(zone.standardBias, 0);
    EXPECT_EQ(std::string(zone.daylightName), "Summer");
    EXPECT_EQ(zone.daylightDate[1], 3);
    EXPECT_EQ(zone.daylightBias, -60);
    // The date's time of day is not the call's.
    EXPECT_EQ(zone.standardDate[4], 0x5a5a5a5a);

    // No time zone in the answer: untouched; a refusal: false.
    KEL_TimeZoneInfo_t before = zone;
    ASSERT_TRUE(GetRemoteClientTimeZoneInfo(m_host.c_str(), 0, zone));
    // The whole structure is compared, including the part that still holds the fill pattern, so a
    // partial write would show up too.
    EXPECT_EQ(std::memcmp(&before, &zone, sizeof zone), 0);
    EXPECT_FALSE(GetRemoteClientTimeZoneInfo(m_host.c_str(), 0, zone));
}

// The two calls share one recorded client and run in a fixed order: the accepted one writes the
// firewall row, and the refused one is then checked against that same row. The expected "hub-new"
// at the end depends on the first call having succeeded.
TEST_F(RemoteClientSettingsTest, RemoteClientUpdateOfARecordedClientEncryptsThePasswordAndRenamesOnlyAfterAcceptance)
{
    const std::string password = "client-clear-pw-42";
    // The clear text joins the fixture's list of secrets before the first call that handles it.
    // The checks in this test look only at the message sent, not at the logs.
    m_secrets.push_back(password);
    NXTestClientPeer peer({peertest::echoEntry(), refusing()});
    addClient(50, "c50", "127.0.0.1", peer.port());
    // The call takes a writable buffer, so it gets a copy. `password` stays untouched for the
    // comparison with the decrypted text, whatever happens to the buffer.
    std::string pw = password;
    char hubnode[] = "hub-new", hubHost[] = "hub-new.example", report[] = "c50-renamed";
    // The arguments are positional, and the tests show which is which: the fifth is the remote
    // host, the ninth and tenth are the CI server values, the eleventh switches to the alternate
    // entity, the thirteenth is the physical node and the last two describe the alternate entity.
    ASSERT_EQ(RemoteClientUpdate(50, hubnode, hubHost, report, nullptr, pw.data(), "/jobs", nullptr, 7, 0, false,
                                 nullptr, nullptr, "hub-entity-new", nullptr, nullptr),
              0);
    ASSERT_EQ(peer.requestCount(), 1u);
    const ClientSetup sent = peer.requests()[0];
    // Despite its name, this field carries the Hubnode's host name. The Hubnode's client name
    // travels in the entity checked next.
    EXPECT_EQ(sent.getstring(ClientSetup::hubnodeName), "hub-new.example");
    const auto* hub = sent.getObjectAccessor(ClientSetup::hubnodeInfo)
                          ->getObjectAccessor(NXInstallManager::HubnodeInfo::hubnodeClient);
    EXPECT_EQ(hub->getstring(ClientEntity::clientName), "hub-new");
    EXPECT_EQ(hub->getstring(ClientEntity::hostName), "hub-new.example");
    EXPECT_EQ(hub->getstring(ClientEntity::newName), "hub-entity-new");
    // clientOf() wants a message it may change, hence the cast; the record is only read here.
    const App::Client* client = peertest::clientOf(const_cast<ClientSetup&>(sent));
    EXPECT_EQ(peertest::entityOf(sent)->getstring(ClientEntity::hostName), "127.0.0.1");
    // The new name goes into `newName` here, whereas UpdateRemoteClient() puts it into
    // `clientName`.
    EXPECT_EQ(peertest::entityOf(sent)->getstring(ClientEntity::newName), "c50-renamed");
    EXPECT_EQ(client->getint64(App::Client::nxdPort), peer.port());
    // The password travels in the stored form only, and reads back.
    const std::string stored = client->getstring(App::Client::password);
    // rfind() with position 0 can match only at the start, so a result of 0 means that the text
    // begins with this prefix.
    EXPECT_EQ(stored.rfind("{NXPW3}", 0), 0u);
    char plain[128];
    // On entry the length is the room in the buffer, 127 with one byte kept back; on return it is
    // the length of the clear text, which the next comparison relies on.
    unsigned long length = sizeof plain - 1;
    ASSERT_TRUE(NXPassword().decrypt(stored.c_str(), plain, &length));
    EXPECT_EQ(std::string(plain, length), password);
    const CNMessageBase* props = (*sent.getlistobject(ClientSetup::clients))[0]
                                     .getObjectAccessor(ClientsComposition::clientInfo)
                                     ->getObjectAccessor(App::ClientInfo::clientProps);
    ASSERT_NE(props, nullptr);
    EXPECT_EQ(props->getObjectAccessor(App::ClientProps::ciServerInfo)->getint64(App::CIServerInfo::value1), 7);
    // The call got 7 and 0 for the two values. The 7 is sent, while the 0 counts as not given and
    // leaves its field unset instead of sending a zero.
    EXPECT_FALSE(props->getObjectAccessor(App::ClientProps::ciServerInfo)->isSet(App::CIServerInfo::value2));
    EXPECT_EQ(rows("SELECT hostName, hubnodeName FROM APP_FirewallHubnodeName"),
              (std::vector<std::vector<std::string>>{{"127.0.0.1", "hub-new"}}));

    // Refused by the client: -1, and the firewall configuration stays.
    char other[] = "hub-other";
    // The peer's second reply refuses. The new name "hub-other" must not reach the table, because
    // the firewall would otherwise expect a Hubnode that the client never switched to.
    EXPECT_EQ(RemoteClientUpdate(50, other, hubHost, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, false, nullptr,
                                 nullptr, nullptr, nullptr, nullptr),
              -1);
    EXPECT_EQ(rows("SELECT hubnodeName FROM APP_FirewallHubnodeName"),
              (std::vector<std::vector<std::string>>{{"hub-new"}}));
}

TEST_F(RemoteClientSettingsTest, RemoteClientUpdateAddressesTheRemoteHostOrThePhysicalNode)
{
    // A remote host that no client has: used as it is.
    auto peer = peerAtDefaultPort({peertest::echoEntry()});
    std::string remote = m_host;
    char hubnode[] = "hub2";
    // Client id 0 stands for no recorded client, so the host comes from the fifth argument and the
    // port is the default one, 8400.
    ASSERT_EQ(RemoteClientUpdate(0, hubnode, nullptr, nullptr, remote.data(), nullptr, nullptr, nullptr, 0, 0, false,
                                 nullptr, nullptr, nullptr, nullptr, nullptr),
              0);
    ASSERT_EQ(peer->requestCount(), 1u);
    EXPECT_EQ(peertest::entityOf(peer->requests()[0])->getstring(ClientEntity::hostName), m_host);

    // A recorded client on 127.0.0.3 (nothing listens there) with a physical
    // node at the peer: the node takes the update, the entity keeps the
    // client's own host.
    NXTestClientPeer node({peertest::echoEntry()});
    // The row combines the client's own host with the port of the node's peer. The update is then
    // sent to the node's address on the client's recorded port; had the client's host been used,
    // nothing would have answered.
    addClient(60, "vm60", "127.0.0.3", node.port());
    ASSERT_EQ(RemoteClientUpdate(60, nullptr, nullptr, nullptr, nullptr, nullptr, "/jobs", nullptr, 0, 0, false,
                                 nullptr, "127.0.0.1", nullptr, nullptr, nullptr),
              0);
    ASSERT_EQ(node.requestCount(), 1u);
    const ClientSetup sent = node.requests()[0];
    EXPECT_EQ(peertest::entityOf(sent)->getstring(ClientEntity::hostName), "127.0.0.3");
    const CNMessageList* nodes = (*sent.getlistobject(ClientSetup::clients))[0]
                                     .getObjectAccessor(ClientsComposition::clientInfo)
                                     ->getlistobject(App::ClientInfo::physicalClients);
    ASSERT_NE(nodes, nullptr);
    // The entry for the physical node carries the client's recorded name, "vm60", although the
    // call was given only an id.
    EXPECT_EQ((*nodes)[0].getstring(ClientEntity::clientName), "vm60");

    // Nothing to find the client by.
    EXPECT_EQ(RemoteClientUpdate(0, hubnode, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, false, nullptr,
                                 nullptr, nullptr, nullptr, nullptr),
              -1);
}

TEST_F(RemoteClientSettingsTest, AlternateEntityModeSendsTheClientPropertiesEntityInsteadOfTheHubnode)
{
    NXTestClientPeer peer({peertest::echoEntry()});
    addClient(70, "c70", "127.0.0.1", peer.port());
    char hubnode[] = "hub3", hubHost[] = "hub3.example";
    // The `true` turns on the alternate mode. The Hubnode names, the values 5 and 6 and the name
    // "ignored" are passed all the same, to show that the message leaves them out.
    ASSERT_EQ(RemoteClientUpdate(70, hubnode, hubHost, nullptr, nullptr, nullptr, nullptr, nullptr, 5, 6, true, nullptr,
                                 nullptr, "ignored", "alt-client", "alt.example"),
              0);
    const ClientSetup sent = peer.requests()[0];
    EXPECT_FALSE(sent.isSet(ClientSetup::hubnodeInfo));
    EXPECT_FALSE(sent.isSet(ClientSetup::hubnodeName));
    const CNMessageBase* props = (*sent.getlistobject(ClientSetup::clients))[0]
                                     .getObjectAccessor(ClientsComposition::clientInfo)
                                     ->getObjectAccessor(App::ClientInfo::clientProps);
    const CNMessageBase* alternate = props->getObjectAccessor(App::ClientProps::remoteUpdateEntity);
    ASSERT_NE(alternate, nullptr);
    EXPECT_EQ(alternate->getstring(ClientEntity::clientName), "alt-client");
    EXPECT_EQ(alternate->getstring(ClientEntity::hostName), "alt.example");
    // In the normal mode a first value of 7 was sent; here 5 and 6 are dropped, because the
    // properties carry the alternate entity instead.
    EXPECT_FALSE(props->isSet(App::ClientProps::ciServerInfo));
    // The firewall rename still follows the new Hubnode name.
    EXPECT_EQ(scalar("SELECT count(*) FROM APP_FirewallHubnodeName WHERE hubnodeName = 'hub3'"), 1);
}

TEST_F(RemoteClientSettingsTest, APasswordThatCannotBeEncryptedStopsTheUpdateBeforeAnythingIsSent)
{
    NXTestClientPeer peer({peertest::echoEntry()});
    addClient(80, "c80", "127.0.0.1", peer.port());
    char password[] = "pw-80";
    // The fault is armed only after the client is recorded, right before the call whose encryption
    // is to fail.
    NxFaultInjection::arm(NXSEC_OP_KEL_ENCRYPT, 6);
    EXPECT_EQ(RemoteClientUpdate(80, nullptr, nullptr, nullptr, nullptr, password, nullptr, nullptr, 0, 0, false,
                                 nullptr, nullptr, nullptr, nullptr, nullptr),
              -1);
    // The peer has an accepting reply ready, so a zero count means that the call stopped by
    // itself. Sending the update without its password would have been accepted.
    EXPECT_EQ(peer.requestCount(), 0u);
}

TEST_F(RemoteClientSettingsTest, KelEncryptMakesTheStoredFormThePasswordFacilityReads)
{
    // Platform calls only: no log of the install manager to look into.
    m_expectLogs = false;
    char* encrypted = nullptr;
    unsigned long length = 0;
    ASSERT_EQ(kelEncrypt("round-trip", encrypted, length, true, "round-trip", nullptr), 0);
    // The text is allocated for the caller, who has to release it with delete[]. Since `owned`
    // keeps the first pointer, `encrypted` can be reused below without losing that block.
    std::unique_ptr<char[]> owned(encrypted);
    // The reported length leaves out the terminating zero.
    EXPECT_EQ(std::strlen(encrypted), length);
    char plain[64];
    unsigned long size = sizeof plain - 1;
    ASSERT_TRUE(NXPassword().decrypt(encrypted, plain, &size));
    EXPECT_EQ(std::string(plain, size), "round-trip");
    // Without the domain key: an error and no text.
    NXPassword::UnloadKey();
    EXPECT_EQ(kelEncrypt("x", encrypted, length, true, "x", nullptr), NXPW_E_NO_KEY);
    EXPECT_EQ(encrypted, nullptr);
    std::string error;
    ASSERT_EQ(NXPassword::LoadKeyFile(m_dir + "/domain.key", error), NXPW_E_NONE) << error;
}

TEST_F(RemoteClientSettingsTest, RenameHubnodeRefusesEmptyNamesAndReplacesAnEarlierName)
{
    // Platform calls only: no log of the install manager to look into.
    m_expectLogs = false;
    EXPECT_TRUE(NxFwCtrlClnt().renameHubnode("", "hub").IsError());
    EXPECT_TRUE(NxFwCtrlClnt().renameHubnode("client.example", "").IsError());
    EXPECT_FALSE(NxFwCtrlClnt().renameHubnode("client.example", "hub-a").IsError());
    EXPECT_FALSE(NxFwCtrlClnt().renameHubnode("client.example", "hub-b").IsError());
    // Exactly one row is expected. The second rename replaced "hub-a" under the same host, and the
    // two refused calls left nothing behind.
    EXPECT_EQ(rows("SELECT hostName, hubnodeName FROM APP_FirewallHubnodeName"),
              (std::vector<std::vector<std::string>>{{"client.example", "hub-b"}}));
}

} // namespace
