// The client worker's record keeping on a real domain database: client-group
// membership under the requester's rights, the virtual client's map entry,
// the entry kept as a stored request (origin, no plain secret), laptop
// renames and repurposes, the registry settings queued for a client, and the
// job status and audit records that outlive the entry's transaction.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "client/NXInstallManagerClient.h"
#include "foundation/NXInstallMessageIds.h"
#include "platform/appmodel/ClientProperties.h"
#include "platform/appmodel/NXClient.h"
#include "platform/appmodel/NXClientGroup.h"
#include "platform/base/NxFaultInjection.h"
#include "platform/imdb/NxAPP_VMToPMMap.h"
#include "platform/imdb/NxInstallManagerDBReader.h"
#include "platform/imdb/NxKelXMLRequest.h"
#include "platform/jobs/NXManageDBForJM.h"
#include "platform/registry/NxRegistryManagerSvr.h"
#include "platform/security/NXPasswordHash.h"
#include "support/NXCacheTestSupport.h"
#include "support/NXClientWorkerSupport.h"
#include "support/NXSecurityTestSupport.h"

namespace {

using NXInstallManager::ClientSetup;
using nxcachetest::Entry;
using nxclientworkertest::WorkerRun;

// Runs one worker method at a time against rows a test inserts itself, then reads the tables back
// with SQL to see what the call recorded. A request with one entry is wrapped in a WorkerRun,
// whose cache is filled through setters with what the method expects to find there. The worker is
// built over that cache and sees later changes to it, so a test can call it again after altering
// one value. Faults are armed through scoped objects, so a call that must succeed has to stand
// outside their scope. Tables and configuration outlast a table row, so the loops reset what the
// next case depends on.
class ClientRecordKeepingTest : public NXSecurityTest {
protected:
    // The host name is derived from the name: "lap" is stored with "lap.example". The rename tests
    // send the same derived host name in their requests, so a change to the suffix has to be made
    // there as well.
    void addClient(int id, const std::string& name, int specialFlags = 0)
    {
        exec("INSERT INTO APP_Client (id, name, net_hostname, specialClientFlags) VALUES (" + std::to_string(id) +
             ", '" + name + "', '" + name + ".example', " + std::to_string(specialFlags) + ")");
    }
    void addGroup(int id, const std::string& name)
    {
        exec("INSERT INTO APP_ClientGroup (id, name) VALUES (" + std::to_string(id) + ", '" + name + "')");
    }
    // A request of `userId` (none when 0) with one entry.
    std::unique_ptr<ClientSetup> request(const std::string& attributes, const Entry& entry, int userId = 0,
                                         CNMessageOrigin origin = CNMessageOrigin::Internal)
    {
        auto r = nxcachetest::request(attributes, {entry}, origin);
        // The user object is created only for a positive id. With 0 the request has no user
        // element at all, which is what the "no user" rows depend on; a user element holding id 0
        // would be a different input.
        if (userId > 0)
            r->getObjectAccessor<NxEntities::UserEntity>(ClientSetup::user, true)
                ->setint64(NxEntities::UserEntity::userId, userId);
        return r;
    }
    // Reloads the host's configuration with one more value in "Hubnode".
    void setHubnodeValue(const std::string& key, const std::string& value)
    {
        const std::string config = m_dir + "/hub.conf";
        std::ifstream in(config);
        std::string text{std::istreambuf_iterator<char>(in), {}};
        // Drops an earlier setting of the key so that it never stands twice. The match starts at
        // the newline before the key; erasing begins one character later and the length takes in
        // the line's own newline, so "a\nkey=0\nb" becomes "a\nb". If the key is on an
        // unterminated last line, the text is erased to its end.
        if (const auto at = text.find("\n" + key + "="); at != std::string::npos)
            text.erase(at + 1, text.find('\n', at + 1) - at);
        // The 10 is the length of "[Hubnode]" with its newline. Putting the value straight after
        // the header places it in that section whatever follows. The configuration must contain
        // the header, because replacing at a position that was not found throws.
        text.replace(text.find("[Hubnode]\n"), 10, "[Hubnode]\n" + key + "=" + value + "\n");
        // The stream is a temporary, so it is flushed and closed at the end of this statement. A
        // named stream would still be open when the configuration is loaded below, which could
        // then read a text not yet fully written.
        std::ofstream(config) << text;
        std::string error;
        ASSERT_TRUE(NXPlatformInfo::LoadConfiguration(config, error)) << error;
    }
    void clearAudit()
    {
        exec("DELETE FROM EV_GuiAuditParam");
        exec("DELETE FROM EV_GuiAudit");
    }
    long long auditRows() { return scalar("SELECT count(*) FROM EV_GuiAudit"); }
    long long members(int clientId)
    {
        return scalar("SELECT count(*) FROM APP_ClientGroupAssoc WHERE clientId = " + std::to_string(clientId));
    }
};

// ==== Client groups ==================================================================

TEST_F(ClientRecordKeepingTest, GroupsJoinOnlyWhereTheIdentifiedUserHasTheRight)
{
    addClient(30, "c30");
    addGroup(5, "Servers");
    addGroup(6, "Laptops");
    const int alice = createUser("alice", "alice-pw-1"); // manages Servers only
    const int bob = createUser("bob", "bob-pw-1");       // manages no group
    const int root = createUser("root", "root-pw-1");    // administers the Hubnode
    grant(alice, NX_CAP_ADMINISTRATION, NX_SEC_ENTITY_CLIENT_GROUP, 5);
    // Bob does hold a right on Laptops, but to install clients and not to administer. His rows
    // expect no group joined, so they show that the kind of right counts and not merely having
    // some right on the group.
    grant(bob, NX_CAP_INSTALL_CLIENT, NX_SEC_ENTITY_CLIENT_GROUP, 6);
    grant(root, NX_CAP_ADMINISTRATION, NX_SEC_ENTITY_HUBNODE, 2);

    const std::string both = "<clientGroups name=\"Servers\"/><clientGroups name=\"Laptops\"/>";
    // The result is 0 in every row, even where nothing is joined: lacking the right on a group
    // skips that group without an error. The row with no user and authentication on also returns
    // 0, and shows its refusal only as a warning on the entry.
    struct Case {
        const char* what;
        std::string groups; // inside clientInfo
        int user;
        bool authentication;
        unsigned int result;
        long long joined;
        long long warning; // the entry's recorded message (0: none)
    } cases[] = {
        {"no group list", "", alice, true, 0, 0, 0},
        {"empty and unknown names", "<clientGroups name=\"\"/><clientGroups name=\"Nope\"/>", 0, false, 0, 0, 0},
        {"user with the right on one group", both, alice, true, 0, 1, 0},
        {"user without any right", both, bob, true, 0, 0, 0},
        {"identified user is checked without authentication", both, bob, false, 0, 0, 0},
        {"Hubnode administrator", both, root, true, 0, 2, 0},
        {"no user, authentication on: nothing changes", both, 0, true, 0, 0, static_cast<long long>(NX_MSG_NO_USER)},
        {"no user, authentication off", both, 0, false, 0, 2, 0},
    };
    for (const Case& c : cases) {
        // Memberships of the previous row would otherwise be counted again: the administrator's
        // two groups would still be there when the next row expects none.
        exec("DELETE FROM APP_ClientGroupAssoc");
        WorkerRun run(request("operationType=\"0\"", Entry{.name = "c30", .infoExtra = c.groups}, c.user), nullptr);
        run.cache.SetClientId(30);
        run.cache.SetClientAuthenticationEnabled(c.authentication);
        // Group 99 is never inserted; it is a marker put in the cache to see whether the call
        // replaces the list. For bob nothing is joined and the size stays 1, the marker itself,
        // while for root the list becomes the two groups joined.
        run.cache.SetClientGroupList({99});
        EXPECT_EQ(run.make(nullptr).SetClientGroupAssociation(), c.result) << c.what;
        EXPECT_EQ(members(30), c.joined) << c.what;
        EXPECT_EQ(nxcachetest::errorCode(run.cache), c.warning) << c.what;
        if (c.warning) {
            EXPECT_EQ(run.cache.GetClientError()->getint64(NXInstallManager::KELError::errorLevel),
                      NXInstallManager::KEL_ERROR_LEVEL_WARNING);
        }
        // The cache lists the groups joined, and is untouched otherwise.
        EXPECT_EQ(static_cast<long long>(run.cache.GetClientGroupList()->size()), c.joined ? c.joined : 1) << c.what;
    }
    EXPECT_EQ(scalar("SELECT clientGroupId FROM APP_ClientGroupAssoc WHERE clientId = 30"), 5);

    // An existing client keeps the groups it has; a new one gets the list.
    exec("DELETE FROM APP_ClientGroupAssoc");
    exec("INSERT INTO APP_ClientGroupAssoc (clientGroupId, clientId) VALUES (6, 30)");
    ClientGroupAssoc assoc;
    // The third argument says whether the client existed before. With true, group 5 is added to
    // the 6 already there, giving two memberships; with false the list replaces what is there,
    // leaving only group 5.
    EXPECT_EQ(assoc.setClientGroupList(30, {5}, true, nullptr), 0);
    EXPECT_EQ(members(30), 2);
    EXPECT_EQ(assoc.setClientGroupList(30, {5}, false, nullptr), 0);
    EXPECT_EQ(members(30), 1);

    // A failed membership write: 0x40001d1 and no client error.
    NxFaultInjection::ScopedArm fail(NXAM_OP_SET_CLIENT_GROUP_LIST, NXDB_E_BUSY);
    // Root, with authentication on, joined both groups in the table above. Repeating that input
    // here leaves the armed fault as the only reason for the call to fail.
    WorkerRun run(request("operationType=\"0\"", Entry{.name = "c30", .infoExtra = both}, root), nullptr);
    run.cache.SetClientId(30);
    run.cache.SetClientAuthenticationEnabled(true);
    EXPECT_EQ(run.make(nullptr).SetClientGroupAssociation(), NX_MSG_CLIENT_GROUPS_NOT_SET);
    EXPECT_EQ(nxcachetest::errorCode(run.cache), 0);
}

// ==== Virtual-machine map entry ======================================================

TEST_F(ClientRecordKeepingTest, MapEntryOfAVirtualClient)
{
    addClient(40, "vm40");
    addClient(41, "node41");
    WorkerRun run(request("operationType=\"0\"", Entry{.name = "vm40"}), nullptr);
    NXInstallManagerClient& worker = run.make(nullptr);
    // A physical client id of 0 means there is no node to map. The call succeeds and writes
    // nothing, so callers need not test for it first.
    EXPECT_TRUE(worker.AddVMPMMapEntry(40, 0));
    EXPECT_EQ(scalar("SELECT count(*) FROM APP_VMToPMMap"), 0);
    EXPECT_TRUE(worker.AddVMPMMapEntry(40, 41));
    EXPECT_TRUE(worker.AddVMPMMapEntry(40, 41)); // recorded already
    EXPECT_EQ(scalar("SELECT count(*) FROM APP_VMToPMMap WHERE virtualClientId = 40 AND physicalClientId = 41"), 1);

    // The pair is already recorded, yet the first call below fails, so the add is attempted for a
    // known pair too. An ordinary request gets false and the database code; the same call answers
    // true once the request type is the database upgrade, which must not stop at a map entry.
    NxFaultInjection::ScopedArm fail(NXIM_OP_VM_TO_PM_ADD, NXDB_E_BUSY, 2);
    EXPECT_FALSE(worker.AddVMPMMapEntry(40, 41));
    EXPECT_EQ(worker.GetDBRetCode(), NXDB_E_BUSY);
    run.cache.SetRequestType(NXInstallManager::RequestType_DB_UPGRADE);
    EXPECT_TRUE(worker.AddVMPMMapEntry(40, 41));
}

// ==== The entry kept as a stored request =============================================

TEST_F(ClientRecordKeepingTest, SavedEntryKeepsItsOriginAndNoPlainSecret)
{
    addClient(50, "c50");
    const std::string plain = "Entry-Secret-9";
    const std::string storedForm = stored(plain);
    const Entry entry{.name = "c50"};
    // The request helper defaults to an internal origin. A remote one is passed so that the check
    // of the origin column below can only succeed if the origin was carried from the request into
    // the stored row.
    auto req = request("operationType=\"0\"", entry, 0, CNMessageOrigin::RemotePeer);
    WorkerRun run(std::move(req), nullptr);
    // Puts a secret in the place where a client's password travels in an entry. It is given in its
    // stored form, so the checks below can look for that form in the kept text and for the absence
    // of the plain one.
    run.entry.getObjectAccessor<App::ClientInfo>(NXInstallManager::ClientsComposition::clientInfo, true)
        ->getObjectAccessor<App::Client>(App::ClientInfo::client, true)
        ->setstring(App::Client::password, storedForm);
    run.cache.SetClientId(50);
    run.cache.SetClientOperation(NXInstallManager::INSTALL_CLIENT);
    run.cache.SetInstallMode(true);
    NXInstallManagerClient& worker = run.make(nullptr);
    ASSERT_EQ(worker.SaveWriteXMLInDB(), 0);

    const int id = run.cache.GetXMLMessageId();
    ASSERT_GT(id, 0);
    const std::string where = " FROM KelXMLRequest WHERE id = " + std::to_string(id);
    EXPECT_EQ(scalar("SELECT kind" + where), 50);
    EXPECT_EQ(scalar("SELECT origin" + where), static_cast<long long>(CNMessageOrigin::RemotePeer));
    EXPECT_EQ(scalar("SELECT processed" + where), 0);
    EXPECT_EQ(scalar("SELECT responseText IS NULL" + where), 1);
    // The column holds a SHA-256 hash in hexadecimal, 32 bytes as 64 characters. The token is the
    // same length, so length alone cannot tell them apart; the comparison with the hash near the
    // end of this test does.
    EXPECT_EQ(scalar("SELECT length(fetchToken)" + where), 64);
    // The text is kept encrypted, and reads back through its reader as it
    // was written.
    const std::string raw = text("SELECT requestText" + where);
    EXPECT_TRUE(raw.starts_with(NX_KEPT_TEXT_TAG)) << raw;
    // Two layers are checked separately. The raw column must not show even the stored form of the
    // password, and after decryption that form must be there while the plain password still is
    // not.
    EXPECT_EQ(raw.find(storedForm), std::string::npos);
    std::string saved;
    ASSERT_EQ(NxKelXMLRequest::ReadKeptText(raw, saved), 0);
    EXPECT_NE(saved.find(storedForm), std::string::npos);
    EXPECT_EQ(saved.find(plain), std::string::npos);
    // The operation was set only in the cache, as INSTALL_CLIENT, which is written as 0. Finding
    // it in the kept text shows that the worker copies it into the entry before turning the entry
    // into text; the other order would store the entry without it.
    EXPECT_NE(saved.find("clientOperationType=\"0\""), std::string::npos) << saved;
    // The kept text is not logged.
    m_secrets.push_back(storedForm);

    // Neither install nor uninstall: the operation is written, nothing kept.
    WorkerRun other(request("operationType=\"2\"", Entry{.name = "c50"}), nullptr);
    other.cache.SetClientId(50);
    other.cache.SetClientOperation(NXInstallManager::GET_CLIENT_CONFIG);
    EXPECT_EQ(other.make(nullptr).SaveWriteXMLInDB(), 0);
    EXPECT_EQ(other.entry.getint64(NXInstallManager::ClientsComposition::clientOperationType),
              NXInstallManager::GET_CLIENT_CONFIG);
    EXPECT_EQ(other.cache.GetXMLMessageId(), 0);
    EXPECT_EQ(scalar("SELECT count(*) FROM KelXMLRequest"), 1);

    // A failed save gives its code and leaves the cache's id alone.
    {
        // The block ends the fault before the direct save further down, which has to succeed. The
        // id checked inside is the one from the first save, so a failed save must not overwrite it
        // with 0 or with a row that was not written.
        NxFaultInjection::ScopedArm fail(NXIM_OP_SAVE_XML_REQUEST, NXDB_E_BUSY);
        EXPECT_EQ(worker.SaveWriteXMLInDB(), NXDB_E_BUSY);
        EXPECT_EQ(run.cache.GetXMLMessageId(), id);
    }

    // The store hands out the token; only its hash is kept.
    std::string token;
    int second = 0;
    // The plain token is available only through this output argument at the time of saving. It
    // cannot be read back from the row later, so a caller that needs it has to keep it from here.
    ASSERT_EQ(NxKelXMLRequest(nullptr).SaveRequestInDB(0, "<x/>", second, CNMessageOrigin::LocalPeer, &token), 0);
    m_secrets.push_back(token);
    EXPECT_EQ(token.size(), 64u);
    EXPECT_EQ(text("SELECT fetchToken FROM KelXMLRequest WHERE id = " + std::to_string(second)), NXSha256Hex(token));
    EXPECT_EQ(scalar("SELECT origin FROM KelXMLRequest WHERE id = " + std::to_string(second)), 1);
}

// ==== Laptop renames =================================================================

TEST_F(ClientRecordKeepingTest, LaptopRenamesAndRepurposes)
{
    const int owner = createUser("owner", "owner-pw-1");
    const int admin = createUser("admin", "admin-pw-1");
    const int user = createUser("user", "user-pw-1");
    grant(admin, NX_CAP_ADMINISTRATION, NX_SEC_ENTITY_HUBNODE, 2);

    // The values are separate bits, so a case can combine them with |. Taken occupies the first
    // name the worker would choose: "lap___1" for a plain rename, "my_lap_repurposed" for a
    // repurpose. TakenTwice also occupies "lap___2", which is why that case ends at "lap___3".
    enum Setup { Taken = 1, TakenTwice = 2, Workstation = 4, RepurposeByAdmin = 8, ProbeFails = 16, UpdateFails = 32 };
    // The two kinds of rename change opposite sides. A plain rename gives the incoming entry a new
    // name and leaves the existing client alone; a repurpose renames the existing client and lets
    // the entry keep the name. Both end with the new-name flag and a cache id of 0, so the laptop
    // goes on as a new client.
    struct Case {
        const char* what;
        std::string name; // of the existing laptop and of the request
        int requester;
        int setup;
        bool result;
        std::string newName;      // the entry's client name afterwards
        std::string existingName; // the existing client's name afterwards
        int flags;                // reinstall flags afterwards
        unsigned long error;      // recorded message, 0 for none
    } cases[] = {
        {"by its owner", "lap", owner, 0, true, "lap", "lap", CLIENT_REINSTALL_LAPTOP_OWNER, 0},
        {"free name after one taken", "lap", user, 0, true, "lap___1", "lap", CLIENT_REINSTALL_NEW_NAME, 0},
        {"numbering skips names in use", "lap", user, Taken | TakenTwice, true, "lap___3", "lap",
         CLIENT_REINSTALL_NEW_NAME, 0},
        {"name probe fails", "lap", user, ProbeFails, false, "lap", "lap", 0, 0},
        {"repurpose by an administrator", "my lap", admin, Workstation | RepurposeByAdmin, true, "my lap",
         "my_lap_repurposed", CLIENT_REINSTALL_NEW_NAME, 0},
        {"repurposed name taken", "my lap", admin, Workstation | RepurposeByAdmin | Taken, true, "my lap",
         "my_lap_repurposed___1", CLIENT_REINSTALL_NEW_NAME, 0},
        {"repurpose update fails", "my lap", admin, Workstation | RepurposeByAdmin | UpdateFails, false, "my lap",
         "my lap", 0, 0},
        {"no personal workstation", "lap", admin, RepurposeByAdmin, false, "lap", "lap", 0,
         NX_MSG_LAPTOP_NOT_WORKSTATION},
        {"repurpose by a non-administrator", "lap", user, Workstation | RepurposeByAdmin, false, "lap", "lap", 0,
         NX_MSG_LAPTOP_REINSTALL_NOT_ADMIN},
    };
    int next = 100;
    for (const Case& c : cases) {
        exec("DELETE FROM APP_ClientOwner");
        exec("DELETE FROM APP_ClientProp");
        // The clients of a case get ids from 100 up, so this clears the previous case without
        // touching the Hubnode's own client. A "lap___1" left behind would shift the numbering
        // that the next case expects.
        exec("DELETE FROM APP_Client WHERE id >= 100");
        const int existing = next++;
        addClient(existing, c.name);
        exec("INSERT INTO APP_ClientOwner (clientId, userId) VALUES (" + std::to_string(existing) + ", " +
             std::to_string(owner) + ")");
        // Builds the name the worker is expected to give a repurposed laptop: the suffix is added
        // and spaces become underscores, so "my lap" gives "my_lap_repurposed". It is used only to
        // occupy that name beforehand, which pushes the worker on to "my_lap_repurposed___1".
        std::string repurposed = c.name + "_repurposed";
        std::replace(repurposed.begin(), repurposed.end(), ' ', '_');
        if (c.setup & Taken)
            addClient(next++, (c.setup & Workstation) ? repurposed : c.name + "___1");
        if (c.setup & TakenTwice)
            addClient(next++, c.name + "___2");
        if (c.setup & Workstation) {
            ASSERT_EQ(ClientProperties(existing).setPersonalWorkstation(true, nullptr), 0);
        }
        // Written for every case, also when the answer is no, because the loaded configuration
        // stays in force from one case to the next.
        setHubnodeValue("dAllowLaptopRepurposeByAdmin", (c.setup & RepurposeByAdmin) ? "1" : "0");

        WorkerRun run(request("operationType=\"0\" requestFlags=\"4096\"",
                              Entry{.name = c.name,
                                    .extra = "<roles laptopBackup=\"1\"/>",
                                    .entityExtra = "hostName=\"" + c.name + ".example\""},
                              c.requester),
                      nullptr);
        run.cache.SetClientId(existing);
        run.cache.SetClientName(c.name);
        run.cache.SetClientHostName(c.name + ".example");
        run.cache.SetClientAuthenticationEnabled(false);
        NXInstallManagerClient& worker = run.make(nullptr);
        unsigned long chosen = 0;
        // This loads the existing client that the rename works on, so it has to come first. It
        // also stands before any fault is armed: an armed client lookup could otherwise fail here
        // and not at the probe for a free name, which is the step the case is about.
        ASSERT_EQ(worker.GetClientByNames(chosen), 0) << c.what;
        ASSERT_EQ(chosen, static_cast<unsigned long>(existing)) << c.what;
        ASSERT_NE(worker.GetClient(), nullptr) << c.what;
        bool result = false;
        {
            std::unique_ptr<NxFaultInjection::ScopedArm> fail;
            if (c.setup & ProbeFails)
                fail = std::make_unique<NxFaultInjection::ScopedArm>(NXAM_OP_CLIENT_LOOKUP, NXDB_E_BUSY);
            if (c.setup & UpdateFails)
                fail = std::make_unique<NxFaultInjection::ScopedArm>(NXAM_OP_CLIENT_UPDATE, NXDB_E_BUSY);
            result = worker.RenameExistingClientIfRequired();
        }
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_EQ(run.cache.GetClientName(), c.newName) << c.what;
        EXPECT_EQ(text("SELECT name FROM APP_Client WHERE id = " + std::to_string(existing)), c.existingName) << c.what;
        // Flags and id are compared only after success. A failure is told in one of two ways: a
        // refusal records its message on the entry, while a failed database step records none
        // there and leaves only the worker's error text.
        if (c.result) {
            EXPECT_EQ(run.cache.GetClientReinstall(), c.flags) << c.what;
            const bool newClient = c.flags == CLIENT_REINSTALL_NEW_NAME;
            EXPECT_EQ(run.cache.GetClientId(), newClient ? 0ul : static_cast<unsigned long>(existing)) << c.what;
        } else if (!c.error) {
            EXPECT_EQ(worker.GetError(), "Client rename failed") << c.what;
        }
        EXPECT_EQ(nxcachetest::errorCode(run.cache), static_cast<long long>(c.error)) << c.what;
    }

    // A laptop without an owner is reinstalled as it is.
    exec("DELETE FROM APP_ClientOwner");
    // The requester is the same ordinary user whose request was renamed to "lap___1" in the table.
    // Only the owner is missing here, so the different outcome, the same client id with the
    // no-owner flag, comes from that alone.
    WorkerRun run(
        request("operationType=\"0\" requestFlags=\"4096\"",
                Entry{.name = "lap", .extra = "<roles laptopBackup=\"1\"/>", .entityExtra = "hostName=\"lap.example\""},
                user),
        nullptr);
    exec("DELETE FROM APP_Client WHERE id >= 100");
    addClient(200, "lap");
    run.cache.SetClientId(200);
    run.cache.SetClientName("lap");
    run.cache.SetClientHostName("lap.example");
    run.cache.SetClientAuthenticationEnabled(false);
    NXInstallManagerClient& worker = run.make(nullptr);
    unsigned long chosen = 0;
    ASSERT_EQ(worker.GetClientByNames(chosen), 0);
    EXPECT_TRUE(worker.RenameExistingClientIfRequired());
    EXPECT_EQ(run.cache.GetClientReinstall(), CLIENT_REINSTALL_LAPTOP_NO_OWNER);
    EXPECT_EQ(run.cache.GetClientId(), 200ul);
}

// A laptop re-installed under its name with a valid organization authcode
// is taken over (the authcode answers for the laptop) or renamed (it answers
// for the organization only); either way the log says so without the
// authcode.
TEST_F(ClientRecordKeepingTest, ALaptopReinstalledWithAValidAuthcodeLeavesTheAuthcodeInNoLog)
{
    const std::string authcode = "ACME-laptop-authcode-5d1e";
    // Registered before the first run, so everything logged from here on falls under the
    // teardown's check, including what is logged if an assertion ends the test early.
    m_secrets.push_back(authcode);
    m_expectLogs = true;
    exec("INSERT INTO APP_Company (id, name, authcode) VALUES (1, 'Acme', '" + stored(authcode) + "')");
    const struct {
        const char* what;
        bool companyClient; // the authcode answers for the laptop
        int flags;
        std::string newName;
        std::string logged;
    } cases[] = {
        {"valid for the laptop", true, CLIENT_REINSTALL_LAPTOP_OWNER, "lap",
         "Reinstall laptop [lap] by valid auth code"},
        {"valid for the organization only", false, CLIENT_REINSTALL_NEW_NAME, "lap___1",
         "Renamed laptop [lap] for valid auth code"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        exec("DELETE FROM APP_CompanyClient");
        exec("DELETE FROM APP_Client WHERE id >= 100");
        addClient(100, "lap");
        if (c.companyClient)
            exec("INSERT INTO APP_CompanyClient (companyId, clientId) VALUES (1, 100)");
        // No user id is passed, so the request names no requester. The decision to take over or
        // rename then rests on the authcode set below and not on who owns the laptop.
        auto laptop = request(
            "operationType=\"0\" requestFlags=\"4096\"",
            Entry{.name = "lap", .extra = "<roles laptopBackup=\"1\"/>", .entityExtra = "hostName=\"lap.example\""});
        laptop->getObjectAccessor<NXInstallManager::OrganizationInfo>(ClientSetup::organization, true)
            ->setstring(NXInstallManager::OrganizationInfo::authcode, authcode);
        WorkerRun run(std::move(laptop), nullptr);
        run.cache.SetClientId(100);
        run.cache.SetClientName("lap");
        run.cache.SetClientHostName("lap.example");
        run.cache.SetClientAuthenticationEnabled(false);
        NXInstallManagerClient& worker = run.make(nullptr);
        unsigned long chosen = 0;
        ASSERT_EQ(worker.GetClientByNames(chosen), 0);
        ASSERT_EQ(chosen, 100ul);
        EXPECT_TRUE(worker.RenameExistingClientIfRequired());
        EXPECT_EQ(run.cache.GetClientReinstall(), c.flags);
        EXPECT_EQ(run.cache.GetClientName(), c.newName);
        // The logs of both cases are searched together, but the expected texts differ, so the line
        // left by the first case cannot satisfy the second.
        EXPECT_NE(logs().find(c.logged), std::string::npos) << "the decision is logged";
    }
    // The fixture's teardown checks that the authcode reached no log.
}

// ==== Registry settings ==============================================================

TEST_F(ClientRecordKeepingTest, RegistrySettingsAreQueuedForTheClient)
{
    addClient(60, "c60");
    addGroup(7, "Office");
    exec("INSERT INTO APP_ClientGroupAssoc (clientGroupId, clientId) VALUES (7, 60)");
    // The group sets two values and the client itself one of them again. The merged result
    // therefore has to hold nLogLevel once, with the client's 5 in place of the group's 1, and
    // sProxy taken over from the group.
    exec("INSERT INTO APP_RegistrySetting (clientGroupId, keyPath, valueName, valueType, value) VALUES "
         "(7, 'Agent', 'nLogLevel', 'REG_DWORD', '1'), (7, 'Agent', 'sProxy', 'REG_SZ', 'proxy.example')");
    exec("INSERT INTO APP_RegistrySetting (clientId, keyPath, valueName, valueType, value) VALUES "
         "(60, 'Agent', 'nLogLevel', 'REG_DWORD', '5')");

    WorkerRun run(request("operationType=\"0\"", Entry{.name = "c60"}), nullptr);
    NXInstallManagerClient& worker = run.make(nullptr);
    run.cache.SetClientId(2); // the Hubnode's own client: nothing is pushed
    EXPECT_TRUE(worker.UpdateClientRegistrySetting());
    EXPECT_EQ(scalar("SELECT count(*) FROM APP_RegistrySettingPush"), 0);

    run.cache.SetClientId(60);
    // The queued text is compared as a whole, so the order of the settings and of their attributes
    // is part of what is checked.
    EXPECT_TRUE(worker.UpdateClientRegistrySetting());
    // The client's own value wins over its group's.
    EXPECT_EQ(text("SELECT settings FROM APP_RegistrySettingPush WHERE clientId = 60"),
              "<RegistrySettings><setting keyPath=\"Agent\" valueName=\"nLogLevel\" valueType=\"REG_DWORD\" "
              "value=\"5\"/><setting keyPath=\"Agent\" valueName=\"sProxy\" valueType=\"REG_SZ\" "
              "value=\"proxy.example\"/></RegistrySettings>");

    // Without settings any more, nothing is left pending.
    exec("DELETE FROM APP_RegistrySetting");
    // The entry queued by the call above is still there at this point. Having nothing to send must
    // remove it, or the client would later receive values that no longer exist.
    EXPECT_TRUE(worker.UpdateClientRegistrySetting());
    EXPECT_EQ(scalar("SELECT count(*) FROM APP_RegistrySettingPush"), 0);

    // By now the client has no settings at all, and the call must still answer false: a failure
    // while working out the settings is not taken for an empty list.
    NxFaultInjection::ScopedArm fail(NXREG_OP_HANDLE_CLIENT, NXDB_E_BUSY);
    EXPECT_FALSE(worker.UpdateClientRegistrySetting());
}

// ==== Job status and audit outlive the entry's transaction ===========================

TEST_F(ClientRecordKeepingTest, JobStatusAndAuditAfterCommitAndRollback)
{
    addClient(70, "c70");
    exec("INSERT INTO JM_Job (jobId, orbisId, jobType, state) VALUES (10, 2, " +
         std::to_string(NX_JOB_INSTALL_SOFTWARE) + ", " + std::to_string(NX_JOB_RUNNING) + ")");
    exec("INSERT INTO JM_JobClient (jobId, clientId, clientName) VALUES (10, 70, '')");
    const int admin = createUser("admin", "admin-pw-1");

    const auto statusRows = [&] { return scalar("SELECT count(*) FROM JM_JobClientStatus WHERE jobId = 10"); };
    for (bool commit : {false, true}) {
        exec("DELETE FROM JM_JobClientStatus");
        clearAudit();
        // Rollback is tried first and commit second, each with its own transaction. The rollback
        // round is the telling one, since a row written inside the transaction would vanish with
        // it.
        DBtran tran;
        tran.setHint(DB_HINT_WRITE);
        ASSERT_EQ(tran.startTran(), NXDB_OK);
        {
            // The block destroys the worker, its request and its cache before the transaction
            // ends. Whatever is written at that point can therefore not rely on them; the records
            // must already hold all their values.
            WorkerRun run(request("operationType=\"31\" jobId=\"10\"",
                                  Entry{.name = "c70",
                                        .packages = {1002},
                                        .extra = "<error errorCode=\"67109608\" errorString=\"done\"/>"},
                                  admin),
                          &tran);
            run.cache.SetClientId(70);
            run.cache.SetClientName("c70");
            run.cache.SetClientAuthenticationEnabled(false);
            run.cache.SetInstallMode(true);
            NXInstallManagerClient& worker = run.make(&tran);
            EXPECT_TRUE(worker.SendJobStatus());
            worker.auditRegisterInstallClient(true);
        }
        // Nothing is written while the transaction is open...
        EXPECT_EQ(commit ? tran.commitTran() : tran.rollbackTran(), NXDB_OK);
        // ...and both records are there whichever way it ended.
        EXPECT_EQ(statusRows(), 1) << commit;
        // The entry's error string arrives as the single element of a JSON array, so "done" is
        // stored as ["done"].
        EXPECT_EQ(text("SELECT arguments FROM JM_JobClientStatus WHERE jobId = 10"), "[\"done\"]") << commit;
        EXPECT_EQ(auditRows(), 1) << commit;
    }
}

TEST_F(ClientRecordKeepingTest, AuditOnlyForARegistrationOrARemoteClientsLastUninstall)
{
    addClient(80, "c80");
    addClient(81, "pseudo81", static_cast<int>(NXIM_CLIENT_FLAG_NO_PACKAGES));
    const int admin = createUser("admin", "admin-pw-1");
    exec("INSERT INTO kelInstalledPackages (ClientId, kelPackageID) VALUES (80, 1)");
    // A record needs a known user and one of two events: an install whose packages include 1 or
    // 1002, or an uninstall for a remote client that leaves no package installed. Most rows
    // expecting 0 change one condition of a row that expects 1.
    struct Case {
        const char* what;
        int clientId;
        std::vector<int> packages;
        int user;
        bool install, remoteUninstall, installedPackages, readFails;
        long long records;
    } cases[] = {
        {"registration with package 1002", 80, {1002}, admin, true, false, true, false, 1},
        {"registration with package 1", 80, {1, 51}, admin, true, false, true, false, 1},
        {"install of other packages only", 80, {51}, admin, true, false, true, false, 0},
        {"no user known", 80, {1002}, 0, true, false, true, false, 0},
        {"pseudo client", 81, {1002}, admin, true, false, false, false, 0},
        {"remote uninstall of the last package", 80, {}, admin, false, true, false, false, 1},
        {"remote uninstall with packages left", 80, {}, admin, false, true, true, false, 0},
        {"installed packages cannot be read", 80, {}, admin, false, true, false, true, 0},
        {"local uninstall", 80, {}, admin, false, false, false, false, 0},
    };
    for (const Case& c : cases) {
        clearAudit();
        // Brings client 80's packages to the state the row asks for, whatever the previous row
        // left. The insert runs only when the table is empty for the client, so the package is
        // never recorded twice.
        if (!c.installedPackages)
            exec("DELETE FROM kelInstalledPackages WHERE clientId = 80");
        else if (scalar("SELECT count(*) FROM kelInstalledPackages WHERE clientId = 80") == 0)
            exec("INSERT INTO kelInstalledPackages (ClientId, kelPackageID) VALUES (80, 1)");
        const std::string attributes = std::string("operationType=\"") + (c.install ? "0" : "7") + "\"" +
                                       (c.remoteUninstall ? " remoteClient=\"1\"" : "");
        WorkerRun run(request(attributes, Entry{.name = "c", .packages = c.packages}, c.user), nullptr);
        run.cache.SetClientId(c.clientId);
        run.cache.SetClientName("c");
        run.cache.SetClientAuthenticationEnabled(false);
        run.cache.SetInstallMode(c.install);
        run.cache.SetUnInstallMode(!c.install);
        // Declared inside the loop, so the fault ends with its row. The row using it has the same
        // data as the one that records a last uninstall; its 0 shows that a failed read is not
        // taken to mean that no packages are left.
        std::unique_ptr<NxFaultInjection::ScopedArm> fail;
        if (c.readFails)
            fail = std::make_unique<NxFaultInjection::ScopedArm>(NXIM_OP_CLIENT_INSTALLED_PACKAGES, NXDB_E_BUSY);
        run.make(nullptr).auditRegisterInstallClient(true);
        EXPECT_EQ(auditRows(), c.records) << c.what;
    }
}

TEST_F(ClientRecordKeepingTest, JobStatusNeedsTheClientAndAStatus)
{
    addClient(90, "c90");
    // Each of the two requests lacks one thing. This one carries a status but names a client that
    // was never inserted; the next names an existing client but has no error element to take a
    // status from.
    WorkerRun unknown(
        request("operationType=\"31\" jobId=\"10\"", Entry{.name = "nobody", .extra = "<error errorCode=\"1\"/>"}),
        nullptr);
    EXPECT_FALSE(unknown.make(nullptr).SendJobStatus());
    WorkerRun noStatus(request("operationType=\"31\" jobId=\"10\"", Entry{.name = "c90"}), nullptr);
    EXPECT_FALSE(noStatus.make(nullptr).SendJobStatus());
    m_expectLogs = true;
    EXPECT_NE(logs().find("Job status is not set for job ID [10]. Ignoring this request."), std::string::npos);
}

} // namespace
