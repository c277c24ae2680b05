// What an install writes about the client itself, on a real domain database:
// the client row and its platform directories, the property record (install,
// reinstall, upgrade, sync), the post-install properties, patch levels and
// third-party updates, and the user activation of laptops with the warning
// it leaves in the response. No password or authcode is left in clear in a
// table or a log.
#include <memory>
#include <string>
#include <vector>

#include "client/NXInstallManagerClient.h"
#include "foundation/NXInstallMessageIds.h"
#include "foundation/NXInstallUtils.h"
#include "foundation/NXInstallXmlUtils.h"
#include "include/NXInstallManagerApi.h"
#include "platform/activation/UserActivationOperations.h"
#include "platform/appmodel/ClientProperties.h"
#include "platform/appmodel/NXClient.h"
#include "platform/base/NxFaultInjection.h"
#include "platform/imdb/NXInstalledPackages.h"
#include "platform/imdb/NxInstallManagerDBWriter.h"
#include "platform/message/ApiMessages.h"
#include "platform/message/AppMessages.h"
#include "support/NXCacheTestSupport.h"
#include "support/NXSecurityTestSupport.h"

namespace {

using NXInstallManager::ClientsComposition;
using NXInstallManager::ClientSetup;
using nxcachetest::Entry;

// One request, its cache and one worker over its first entry.
struct EntryRun {
    // Declared first so that it is destroyed last: the cache is given a raw pointer to this
    // request, and the worker in turn keeps to the entry, the response and the cache. Changing the
    // order of these members would let one of them outlive what it points at.
    std::unique_ptr<ClientSetup> request;
    ClientsComposition entry;
    ClientsComposition response;
    NXCache cache;
    // Built from the addresses of `entry`, `response` and `cache` inside this same object. An
    // EntryRun must therefore stay where it was built: moved elsewhere, its worker would still
    // point into the old one. Helpers that have to return a run hand out a `unique_ptr` to it for
    // that reason.
    std::unique_ptr<NXInstallManagerClient> worker;

    explicit EntryRun(std::unique_ptr<ClientSetup> r) : request(std::move(r))
    {
        cache.SetClientSetup(request.get());
        cache.SetClientIndex(0);
        cache.SetRequestType(XmlUtils::GetRequestType(request.get()));
        // The worker gets a copy of the first entry, made by writing it out as XML and reading it
        // back. A field a test sets on the entry inside the request must be there before the
        // EntryRun is built; set later, it changes the request but not `entry`.
        CNMessageList* entries = request->getlistobject(ClientSetup::clients, false);
        std::string xml;
        if (entries && !entries->empty())
            (*entries)[0].serialize(xml);
        // A request without entries leaves the text empty, and `entry` then stays a default object
        // instead of being read from nothing.
        if (!xml.empty())
            entry.unserialize(xml);
        // The copy takes over the request's origin, so that an entry from a request made as
        // RemotePeer is marked as coming from a remote peer too.
        entry.setOrigin(request->getOrigin());
        worker = std::make_unique<NXInstallManagerClient>(&entry, &response, &cache, nullptr);
    }
    // Makes `run->` reach the worker while `run.` reaches the cache, request and response. On a
    // `unique_ptr<EntryRun>` the arrow stops at the EntryRun instead, which is why tests first
    // bind a reference to the object held.
    NXInstallManagerClient* operator->() { return worker.get(); }
};

// Base fixture for the whole file. It adds short ways to build a one-entry request, to install the
// client "lap1" and to read back what was stored, so that the tests compare database contents and
// not only return values.
class ClientInstallRecordTest : public NXSecurityTest {
protected:
    void SetUp() override
    {
        NXSecurityTest::SetUp();
        App::RegisterSubsystem();
    }

    static std::unique_ptr<ClientSetup> request(const std::string& attributes, const Entry& entry,
                                                CNMessageOrigin origin = CNMessageOrigin::Internal)
    {
        return nxcachetest::request(attributes, {entry}, origin);
    }

    // A new client "lap1" on host "lap1.example" written by UpdateClient.
    unsigned long installClient(EntryRun& run, int releaseId = 16)
    {
        // The names and the OS and release ids are put into the cache by hand, in place of the
        // steps that would fill them in a full install. UpdateClient then works from these values,
        // and the id it gives the row is read back from the cache.
        run.cache.SetClientName("lap1");
        run.cache.SetClientHostName("lap1.example");
        run.cache.SetClientOSId(1);
        run.cache.SetClientReleaseId(releaseId);
        // An EXPECT, because an ASSERT cannot be used in a function that returns a value. After a
        // failure the caller goes on with whatever id the cache holds, so a failed install shows
        // up as several failures in a row.
        EXPECT_TRUE(run->UpdateClient()) << run->GetError();
        return run.cache.GetClientId();
    }

    // A request whose first entry's client carries an installation directory.
    static std::unique_ptr<ClientSetup> withInstallDirectory(std::unique_ptr<ClientSetup> r)
    {
        // Each step of this path is dereferenced at once, so the entry must already hold its
        // client info and client objects. The change has to be made before the request is handed
        // to an EntryRun, which copies the entry.
        XmlUtils::GetClientComposition(r.get(), 0)
            ->getObjectAccessor<App::ClientInfo>(ClientsComposition::clientInfo, false)
            ->getObjectAccessor<App::Client>(App::ClientInfo::client, false)
            ->setstring(App::Client::installDirectory, "/opt/nx");
        return r;
    }

    // A client property, empty when the client has none of that name.
    std::string prop(unsigned long clientId, const std::string& name)
    {
        // An absent property and one stored with an empty value both come out as "". Where that
        // difference matters the tests ask `hasProp` instead.
        if (!hasProp(clientId, name))
            return "";
        return text("SELECT attrVal FROM APP_ClientProp WHERE clientId = " + std::to_string(clientId) +
                    " AND attrName = '" + name + "'");
    }
    bool hasProp(unsigned long clientId, const std::string& name)
    {
        // Exactly one row counts as present. Two rows of the same name for one client give false
        // here and "" from `prop`, so a write that inserts a second row instead of updating the
        // first makes the check fail.
        return scalar("SELECT count(*) FROM APP_ClientProp WHERE clientId = " + std::to_string(clientId) +
                      " AND attrName = '" + name + "'") == 1;
    }
    void addClient(int id, const std::string& name, const std::string& password = "")
    {
        // Writes the row directly, past the install code, with a fixed id the tests can refer to.
        // The host name is always the name plus ".example", which matches the one `installClient`
        // puts into the cache for "lap1". The password is stored exactly as given, so a caller
        // must pass it in stored form.
        exec("INSERT INTO APP_Client (id, name, net_hostname, client_password) VALUES (" + std::to_string(id) + ", '" +
             name + "', '" + name + ".example', '" + password + "')");
    }
    // Every text of every table, to look for secrets in clear.
    std::string wholeDatabase()
    {
        // Walks the table list of SQLite itself, so a table added to the schema later is searched
        // as well. The line break after each value keeps the end of one value and the start of the
        // next from forming a false match.
        std::string all;
        for (const auto& table : rows("SELECT name FROM sqlite_master WHERE type = 'table'"))
            for (const auto& row : rows("SELECT * FROM \"" + table[0] + "\""))
                for (const auto& value : row)
                    all += value + "\n";
        return all;
    }
};

// ==== Client row =====================================================================

TEST_F(ClientInstallRecordTest, NewClientRowKeepsThePasswordInStoredFormOnly)
{
    // The request carries the password already in stored form. Keeping that text lets the test
    // compare the column with it exactly, while the search at the end looks for the plain
    // password.
    const std::string password = stored("lap1-secret-pw");
    auto r = request("requestType=\"1\"", {.name = "lap1"});
    auto* client = XmlUtils::GetClientComposition(r.get(), 0)
                       ->getObjectAccessor<App::ClientInfo>(ClientsComposition::clientInfo, false)
                       ->getObjectAccessor<App::Client>(App::ClientInfo::client, false);
    client->setstring(App::Client::password, password);
    client->setint64(App::Client::nxdPort, 8400);
    client->setint64(App::Client::evmgrcPort, 8401);
    client->getObjectAccessor<App::FilePath>(App::Client::jobResultsDir, true)->setstring(App::FilePath::path, "/jr");
    EntryRun run(std::move(r));
    // Set on the class and not on `run.cache`: the hub node name is static. It has to be there
    // before the install, which copies it into the hnHostName column.
    NXCache::SetHubnodeName("hub.example");
    const unsigned long id = installClient(run);
    // The resets in this file delete clients with an id above 2 and leave the lower ones alone, so
    // a newly written client must get a higher id.
    ASSERT_GT(id, 2u);

    const auto row = rows("SELECT name, net_hostname, client_password, nxdPort, evmgrcPort, jobResultDir, "
                          "kelOperatingSystemId, releaseId, hnHostName, installedByInstaller, GUID, origOBId "
                          "FROM APP_Client WHERE id = " +
                          std::to_string(id));
    ASSERT_EQ(row.size(), 1u);
    EXPECT_EQ(row[0][0], "lap1");
    EXPECT_EQ(row[0][1], "lap1.example");
    EXPECT_EQ(row[0][2], password) << "stored form, as the request carried it";
    EXPECT_EQ(row[0][3], "8400");
    EXPECT_EQ(row[0][4], "8401");
    EXPECT_EQ(row[0][5], "/jr");
    EXPECT_EQ(row[0][6], "1");
    EXPECT_EQ(row[0][7], "16");
    EXPECT_EQ(row[0][8], "hub.example");
    EXPECT_EQ(row[0][9], "1") << "request type 1 comes from an installer";
    // The identifier in the row and the one in the cache must be the same. Its 36 characters are
    // the usual text form of a UUID, 32 hexadecimal digits and four hyphens.
    EXPECT_EQ(run.cache.GetClientGUID(), row[0][10]);
    EXPECT_EQ(row[0][10].size(), 36u);
    EXPECT_EQ(row[0][11], "2");
    // For a client that is no cluster client, the physical client is the client itself.
    EXPECT_EQ(run.cache.GetPhysicalClientId(), id);
    EXPECT_EQ(wholeDatabase().find("lap1-secret-pw"), std::string::npos);
}

// The return value and the message show that the update was refused; the row count of 0 shows that
// the password was checked before the insert. If the order were turned round, a row would be left
// behind by a failed install.
TEST_F(ClientInstallRecordTest, PasswordThatDoesNotDecryptStopsBeforeAnyWrite)
{
    auto r = request("requestType=\"1\"", {.name = "lap1"});
    XmlUtils::GetClientComposition(r.get(), 0)
        ->getObjectAccessor<App::ClientInfo>(ClientsComposition::clientInfo, false)
        ->getObjectAccessor<App::Client>(App::ClientInfo::client, false)
        ->setstring(App::Client::password, "{NXPW8}bm90LWEtcmVhbC1jaXBoZXJ0ZXh0");
    EntryRun run(std::move(r));
    // Calls UpdateClient directly instead of through `installClient`, because that helper expects
    // the update to succeed.
    run.cache.SetClientName("lap1");
    EXPECT_FALSE(run->UpdateClient());
    EXPECT_EQ(run->GetError(), "Password decrypt failed.");
    EXPECT_EQ(scalar("SELECT count(*) FROM APP_Client WHERE name = 'lap1'"), 0);
}

// An installer's request that names a recorded client, from a requester for
// which the lookup chooses none of the candidates (client authentication on,
// no user, no authcode), is taken for a new client of that name. Its row
// object, made by name, finds the recorded row: the install never writes a
// live client's row, and takes a client marked deleted back only for a
// requester that is not a remote peer.
TEST_F(ClientInstallRecordTest, RowOfAnotherRecordedClientIsNeverWritten)
{
    struct Case {
        const char* what;
        bool deleted;
        CNMessageOrigin origin;
        // Both the expected result of UpdateClient and the choice of checks below: a written row
        // must show the new host name, a refused one must be unchanged in every column.
        bool written;
    };
    const Case cases[] = {
        {"live client, internal request", false, CNMessageOrigin::Internal, false},
        {"live client, remote peer", false, CNMessageOrigin::RemotePeer, false},
        {"deleted client, internal request", true, CNMessageOrigin::Internal, true},
        {"deleted client, remote peer", true, CNMessageOrigin::RemotePeer, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Client 30 is built afresh for each case. The third case really rewrites its host name,
        // and the fourth would otherwise start from that changed row.
        exec("DELETE FROM APP_ClientProp WHERE clientId = 30; DELETE FROM APP_Client WHERE id = 30");
        addClient(30, "lap1");
        exec("UPDATE APP_Client SET nxdPort = 8400, deleted = " + std::to_string(c.deleted ? 1 : 0) + " WHERE id = 30");
        // The whole row is kept, not just the host name, so that a refused update which still
        // touched some other column would be noticed.
        const auto before = rows("SELECT * FROM APP_Client WHERE id = 30");
        EntryRun run(request("requestType=\"1\" operationType=\"0\" remoteClient=\"1\"",
                             {.name = "lap1", .packages = {1}, .entityExtra = "hostName=\"elsewhere.example\""},
                             c.origin));
        run.cache.SetClientOperation(NXInstallManager::INSTALL_CLIENT);
        run.cache.SetClientName("lap1");
        run.cache.SetClientHostName("elsewhere.example");
        // With authentication on and neither a user nor an authcode in the request, the lookup has
        // no ground for choosing client 30, although the name is the same.
        run.cache.SetClientAuthenticationEnabled(true);
        // The lookup has to run before UpdateClient, as it decides whether the cache counts the
        // client as known. Choosing no candidate is not an error: the result is still 0, and only
        // IsClientPreExist tells the two outcomes apart.
        ASSERT_EQ(run->CheckIfClientExistInDB(), 0) << run->GetError();
        ASSERT_FALSE(run.cache.IsClientPreExist()) << "no candidate was chosen: a new client";
        run.cache.SetClientOSId(1);
        run.cache.SetClientReleaseId(16);
        EXPECT_EQ(run->UpdateClient(), c.written) << run->GetError();
        if (c.written) {
            // The deleted client comes back under its old id, 30, and with the host name from the
            // new request.
            EXPECT_EQ(run.cache.GetClientId(), 30);
            EXPECT_EQ(text("SELECT net_hostname FROM APP_Client WHERE id = 30"), "elsewhere.example");
        } else {
            EXPECT_EQ(run->GetError(), "The client record is not the entry's client.");
            EXPECT_EQ(rows("SELECT * FROM APP_Client WHERE id = 30"), before);
        }
        // Holds for both outcomes: a refusal must not fall back to inserting a second "lap1", and
        // taking a deleted client back must reuse its row.
        EXPECT_EQ(scalar("SELECT count(*) FROM APP_Client WHERE name = 'lap1'"), 1);
    }
}

// With the parameter on, a new client whose display name is empty or equal to its name gets the
// name plus "-DN", so "lap1" becomes "lap1-DN". A display name of its own, such as "Laptop One",
// stays as it is, and so does the name of a client marked as existing.
TEST_F(ClientInstallRecordTest, DisplayNameMangling)
{
    struct Case {
        const char* what;
        bool mangle, existing;
        std::string displayName, expected;
    };
    const Case cases[] = {
        {"off", false, false, "", ""},
        {"new, no display name", true, false, "", "lap1-DN"},
        {"new, display name is the name", true, false, "lap1", "lap1-DN"},
        {"new, own display name", true, false, "Laptop One", "Laptop One"},
        {"existing keeps its display name", true, true, "lap1", "lap1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Emptying the parameters is what makes the "off" case: without a row the feature is off.
        // The mangling cases then insert the value 1.
        exec("DELETE FROM APP_GlobalParam");
        exec("DELETE FROM APP_Client WHERE id > 2");
        if (c.mangle)
            exec("INSERT INTO APP_GlobalParam (name, value) VALUES ('MangleDisplayName-e2acfa22', '1')");
        EntryRun run(request("requestType=\"1\"", {.name = "lap1"}));
        if (c.existing)
            run.cache.SetClientPreExist();
        run.cache.SetClientDisplayName(c.displayName);
        const unsigned long id = installClient(run);
        EXPECT_EQ(text("SELECT displayName FROM APP_Client WHERE id = " + std::to_string(id)), c.expected);
    }
}

// The row starts with values an update could easily overwrite. The status of 7 must survive,
// whereas `dummyForFirewall` has to go from 1 to 0, because a client that is really installed is
// no longer a placeholder.
TEST_F(ClientInstallRecordTest, ExistingClientKeepsWhatTheInstallDoesNotWrite)
{
    addClient(10, "lap1");
    exec("UPDATE APP_Client SET status = 7, deleted = 1, dummyForFirewall = 1 WHERE id = 10");
    EntryRun run(request("requestType=\"1\"", {.name = "lap1"}));
    // The id and the existing mark are set together, as a successful lookup would leave them. With
    // both in place UpdateClient writes to row 10 instead of inserting one.
    run.cache.SetClientId(10);
    run.cache.SetClientPreExist();
    ASSERT_EQ(installClient(run), 10u);
    EXPECT_EQ(scalar("SELECT status FROM APP_Client WHERE id = 10"), 7);
    EXPECT_EQ(scalar("SELECT dummyForFirewall FROM APP_Client WHERE id = 10"), 0);
    // Two rows are client 10 and the one client the test database starts with.
    EXPECT_EQ(scalar("SELECT count(*) FROM APP_Client"), 2) << "no second row";
}

TEST_F(ClientInstallRecordTest, PlatformDirectoriesAndInstalledMarks)
{
    struct Case {
        const char* what;
        bool hubnode, mediaAgent;
        int requestType;
        std::string hubDir, maDir;
        // A sum of bits, as the cases show: 1 goes with the hub node, 2 with the media agent, and
        // 4 is set by each request that is not a sync. A hub node with media agent therefore gives
        // 1 + 2 + 4 = 7, and a media agent alone 2 + 4 = 6.
        int installed;
    };
    const Case cases[] = {
        {"plain client", false, false, 1, "", "", 4},
        {"hubnode and media agent", true, true, 1, "/opt/nx", "/opt/ma", 1 | 2 | 4},
        {"sync: only the hubnode is marked", true, true, 3, "/opt/nx", "/opt/ma", 1},
        {"media agent without a directory", false, true, 1, "", "N/A", 2 | 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        exec("DELETE FROM APP_ClientProp");
        exec("DELETE FROM APP_Client WHERE id > 2");
        auto r = request("requestType=\"" + std::to_string(c.requestType) + "\"", {.name = "lap1"});
        // The directory is in the request in each case, even for the plain client, whose two
        // directory columns must still stay empty. It is the role in the cache that decides
        // whether a directory is recorded, not its presence in the request.
        XmlUtils::GetClientComposition(r.get(), 0)
            ->getObjectAccessor<App::ClientInfo>(ClientsComposition::clientInfo, false)
            ->getObjectAccessor<App::Client>(App::ClientInfo::client, false)
            ->setstring(App::Client::installDirectory, "/opt/nx");
        EntryRun run(std::move(r));
        run.cache.SetRequestType(c.requestType);
        run.cache.SetHubnodeSelected(c.hubnode);
        run.cache.SetMediaAgent(c.mediaAgent);
        // The cache directory is the media agent's, while the hub node's comes from the request.
        // In the last case it is left empty for a media agent, and the column must then read "N/A"
        // and not be blank.
        run.cache.SetInstallDirectory(c.mediaAgent && c.maDir != "N/A" ? "/opt/ma" : "");
        const unsigned long id = installClient(run);
        // Needs the row that `installClient` has just written, since the directories are columns
        // of that row. In the sync case both directories are still recorded, and only the
        // installed marks are cut down to 1.
        ASSERT_TRUE(run->UpdateAppPlatformTableForInstall()) << run->GetError();
        const auto row =
            rows("SELECT installDirHubnode, installDirMediaAgent FROM APP_Client WHERE id = " + std::to_string(id));
        EXPECT_EQ(row[0][0], c.hubDir);
        EXPECT_EQ(row[0][1], c.maDir);
        EXPECT_EQ(prop(id, "Installed Platforms"), std::to_string(c.installed));
    }
}

// The two flags are cleared by different requests. The first run, with request type 0, clears
// `dummyClient` and leaves the installer's flag at 1; the second, with type 1, clears that one
// too. The second block works on the row the first left, so the order matters.
TEST_F(ClientInstallRecordTest, DummyClientFlag)
{
    addClient(10, "lap1");
    exec("UPDATE APP_Client SET dummyClient = 1, dummyClientInstaller = 1 WHERE id = 10");
    {
        EntryRun run(request("requestType=\"0\"", {.name = "lap1"}));
        run.cache.SetClientId(10);
        run.cache.SetClientPreExist();
        installClient(run);
        ASSERT_TRUE(run->ConfigDummyClientFlag());
        EXPECT_EQ(scalar("SELECT dummyClient FROM APP_Client WHERE id = 10"), 0);
        EXPECT_EQ(scalar("SELECT dummyClientInstaller FROM APP_Client WHERE id = 10"), 1);
    }
    {
        EntryRun run(request("requestType=\"1\"", {.name = "lap1"}));
        run.cache.SetClientId(10);
        run.cache.SetClientPreExist();
        installClient(run);
        ASSERT_TRUE(run->ConfigDummyClientFlag());
        EXPECT_EQ(scalar("SELECT dummyClientInstaller FROM APP_Client WHERE id = 10"), 0);
    }
}

// ==== Property record ================================================================

// An entry with an operating system and client properties.
Entry osEntry(const std::string& osType, const std::string& osSubType, const std::string& osVersion,
              const std::string& props = "")
{
    // The display part is the same for each entry: "OSName", "DV" and "x64". Only the type,
    // subtype and version vary, so a difference in the recorded text comes from them. `props` is a
    // ready-made run of XML attributes for the client properties element.
    return {.name = "lap1",
            .clientExtra = "<osInfo osType=\"" + osType + "\" osSubType=\"" + osSubType + "\" osVersion=\"" +
                           osVersion +
                           "\"><displayInfo osName=\"OSName\" osDisplayVersion=\"DV\" processorType=\"x64\"/></osInfo>",
            .infoExtra = "<clientProps " + props + "/>"};
}

// The information is four parts joined by ":-". Windows puts the version second, giving
// OSName:-6.3:-DV:-x64; Unix repeats the display version there, so that 7.2 appears nowhere. The
// details are filled for Linux when the version names a glibc, and the two spellings of Unix and
// Linux in the cases must behave alike.
TEST_F(ClientInstallRecordTest, OperatingSystemInformation)
{
    struct Case {
        const char* what;
        std::string osType, osSubType, osVersion, info, details;
    };
    const Case cases[] = {
        {"windows", "Windows", "Server", "6.3", "OSName:-6.3:-DV:-x64", ""},
        {"unix: display version twice", "Unix", "AIX", "7.2", "OSName:-DV:-DV:-x64", ""},
        {"linux with glibc", "UNIX", "linux", "glibc2.31", "OSName:-DV:-DV:-x64", "glibc2.31"},
        {"linux without glibc", "Unix", "Linux", "5.4", "OSName:-DV:-DV:-x64", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        exec("DELETE FROM APP_ClientProp");
        exec("DELETE FROM APP_ClientStaticInfo");
        exec("DELETE FROM APP_Client WHERE id > 2");
        EntryRun run(request("requestType=\"1\"", osEntry(c.osType, c.osSubType, c.osVersion)));
        const unsigned long id = installClient(run);
        ASSERT_TRUE(run->SetClientProperties()) << run->GetError();
        EXPECT_EQ(prop(id, "KEL OS Info"), c.info);
        EXPECT_EQ(prop(id, "KEL OS Details"), c.details);
        // The same text is also kept in a second table, which has to agree with the property.
        EXPECT_EQ(text("SELECT osInfo FROM APP_ClientStaticInfo WHERE clientId = " + std::to_string(id)), c.info);
    }
}

// Follows the same reported properties through five kinds of request. A reported CPU count of 0
// becomes 1 on a first install but does not replace a stored 8. A stored directory wins over the
// request's "/opt/nx" unless it is "N/A". The VM text "vm-7,4a2f-uuid" is split at the comma into
// two properties, a step which the sync leaves out.
TEST_F(ClientInstallRecordTest, PropertyMappingOnInstallReinstallUpgradeAndSync)
{
    const std::string props = "cpuCount=\"0\" vmInstance=\"vm-7,4a2f-uuid\" extraTextA=\"a\" miniSRMAgentClient=\"1\"";
    struct Case {
        const char* what;
        bool existing;
        int requestType, upgradeFlag;
        // What the client already has before the request. An empty directory means that neither
        // property is inserted for the case.
        std::string storedDir, storedCpu;
        std::string expectDir, expectCpu, expectVM, expectUUID, expectPrevRelease, expectEncryption;
    };
    const Case cases[] = {
        {"install", false, 1, 0, "", "", "/opt/nx", "1", "vm-7", "4a2f-uuid", "", "0"},
        {"reinstall keeps its directory and count", true, 1, 1, "/srv/old", "8", "/srv/old", "8", "vm-7", "4a2f-uuid",
         "", ""},
        {"reinstall over N/A", true, 1, 1, "N/A", "8", "/opt/nx", "8", "vm-7", "4a2f-uuid", "", ""},
        {"upgrade", true, 1, 2, "/srv/old", "8", "/srv/old", "8", "vm-7", "4a2f-uuid", "15", ""},
        {"sync skips the install-only steps", true, 3, 0, "/srv/old", "8", "/srv/old", "8", "", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        exec("DELETE FROM APP_ClientProp");
        exec("DELETE FROM APP_Client WHERE id > 2");
        addClient(10, "lap1");
        if (!c.storedDir.empty())
            exec("INSERT INTO APP_ClientProp (clientId, attrName, attrVal) VALUES (10, 'Install Directory', '" +
                 c.storedDir + "'), (10, 'CPU Count', '" + c.storedCpu + "')");
        EntryRun run(withInstallDirectory(request("requestType=\"" + std::to_string(c.requestType) + "\"",
                                                  osEntry("Windows", "Server", "6.3", props))));
        run.cache.SetRequestType(c.requestType);
        if (c.existing) {
            run.cache.SetClientId(10);
            run.cache.SetClientPreExist();
        }
        // The previous release is put into the cache in each case, so it is the flag that decides:
        // with 2, an upgrade, the 15 is recorded; with 1, a reinstall, or 0 it is not.
        run.cache.SetClientUpgradeFlag(c.upgradeFlag);
        run.cache.SetClientPreviousReleaseId(15);
        const unsigned long id = installClient(run);
        // Comes after the install because the properties are stored under the client id, which the
        // cache has only once the row is written.
        ASSERT_TRUE(run->SetClientProperties()) << run->GetError();
        EXPECT_EQ(prop(id, "Install Directory"), c.expectDir);
        EXPECT_EQ(prop(id, "CPU Count"), c.expectCpu);
        EXPECT_EQ(prop(id, "VM Instance"), c.expectVM);
        EXPECT_EQ(prop(id, "VM Instance UUID"), c.expectUUID);
        EXPECT_EQ(prop(id, "Previous Release Id"), c.expectPrevRelease);
        // Written as "0" for a new client only. An existing client gets no such property from a
        // reinstall, upgrade or sync, so a setting it has is not reset by this path.
        EXPECT_EQ(prop(id, "Client Encryption Settings"), c.expectEncryption);
        EXPECT_EQ(prop(id, "Version Info"), "11") << "release string of release 16";
        EXPECT_EQ(prop(id, "KEL OS Info"), "OSName:-6.3:-DV:-x64");
    }
}

// A VM text without a comma and one that ends in a comma must give the same result: the instance
// "vm-7" and no UUID row at all. `hasProp` is used for the second check, as `prop` would also
// accept a row stored with an empty value.
TEST_F(ClientInstallRecordTest, VMInstanceWithoutUUID)
{
    for (const char* vm : {"vm-7", "vm-7,"}) {
        SCOPED_TRACE(vm);
        exec("DELETE FROM APP_ClientProp");
        exec("DELETE FROM APP_Client WHERE id > 2");
        EntryRun run(request("requestType=\"1\"",
                             osEntry("Windows", "Server", "6.3", "vmInstance=\"" + std::string(vm) + "\"")));
        const unsigned long id = installClient(run);
        ASSERT_TRUE(run->SetClientProperties());
        EXPECT_EQ(prop(id, "VM Instance"), "vm-7");
        EXPECT_FALSE(hasProp(id, "VM Instance UUID"));
    }
}

TEST_F(ClientInstallRecordTest, FailedPropertyWriteStopsTheRecord)
{
    EntryRun run(request("requestType=\"1\"", osEntry("Windows", "Server", "6.3")));
    installClient(run);
    // Armed after the install, so that the failure hits the property record and not the client
    // row. The 19 given here is the database code the worker must hand back through GetDBRetCode.
    NxFaultInjection::ScopedArm fail(NXAM_OP_CLIENT_PROP_SET, 19);
    EXPECT_FALSE(run->SetClientProperties());
    EXPECT_EQ(run->GetDBRetCode(), 19);
}

// ==== Post-install properties ========================================================

TEST_F(ClientInstallRecordTest, PostInstallPropertiesKeepTheAuthcodeStoredOnly)
{
    const std::string authcode = "ORG-authcode-5521";
    m_secrets.push_back(authcode);
    struct Case {
        const char* what;
        int releaseId;
        std::string sp;
        bool builtinCert;
        bool written, lzo;
    };
    // Three conditions have to meet before anything is written: a release above 15, the request
    // flag 4096 that `builtinCert` adds, and a new client. Compression also depends on the service
    // pack: 19 does not get it, 32 does.
    const Case cases[] = {
        {"release 15 does nothing", 15, "32.0", true, false, false},
        {"existing client is skipped", 16, "32.0", false, false, false},
        {"new client on SP19: no LZO", 16, "19.0", true, true, false},
        {"new client on SP32", 16, "32.0", true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        exec("DELETE FROM APP_ClientProp");
        exec("DELETE FROM APP_Client WHERE id > 2");
        addClient(2000, "remote1");
        auto r = request(std::string("requestType=\"1\" remoteClient=\"1\" operationType=\"0\"") +
                             (c.builtinCert ? " requestFlags=\"4096\"" : ""),
                         {.name = "lap1", .packages = {1}, .extra = "<patchInformation spVersion=\"" + c.sp + "\"/>"});
        // The authcode goes into the request in clear, as a requester would send it. The test is
        // about what becomes of it on the way to the property table.
        r->getObjectAccessor<NXInstallManager::OrganizationInfo>(ClientSetup::organization, true)
            ->setstring(NXInstallManager::OrganizationInfo::authcode, authcode);
        EntryRun run(std::move(r));
        const unsigned long id = installClient(run, c.releaseId);
        ASSERT_TRUE(run->UpdateClientProps()) << run->GetError();
        EXPECT_EQ(hasProp(id, "Post Install Properties"), c.written);
        EXPECT_EQ(hasProp(id, "LZO Compression"), c.lzo);
        if (c.written) {
            Api::PostInstallClientProperties stored;
            // The property holds a whole serialized message, not a single value. It has to be read
            // back into an object first, and the authcode field inside it is then decrypted; both
            // calls return 0 on success.
            ASSERT_EQ(stored.unserialize(prop(id, "Post Install Properties")), 0);
            std::string plain;
            ASSERT_EQ(UtilDecrypt(stored.getstring(Api::PostInstallClientProperties::authCode).c_str(), plain), 0);
            EXPECT_EQ(plain, authcode);
        }
        // Searched in the cases that write nothing as well, since the authcode must not reach a
        // table by some other path either.
        EXPECT_EQ(wholeDatabase().find(authcode), std::string::npos);
    }
}

TEST_F(ClientInstallRecordTest, SourceClientAccessControlAndCustomRoles)
{
    const int admin = createUser("admin1", "admin1-pw-x");
    const int plain = createUser("plain1", "plain1-pw-x");
    addClient(30, "source1");
    // The right is given to the administrator on client 30 alone, which is the source client the
    // request names. The other user exists but has no grant, so that case differs from "no user"
    // in having a known requester.
    grant(admin, NX_CAP_ADMINISTRATION, NX_SEC_ENTITY_CLIENT, 30);
    struct Case {
        const char* what;
        int userId;
        long long rows;
    };
    const Case cases[] = {{"no user", 0, 0}, {"user without the right", plain, 0}, {"administrator", admin, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        exec("DELETE FROM APP_ClientAccessControl");
        exec("DELETE FROM APP_ClientProp");
        // Client 30 is kept through the resets because the grant made above refers to it by id.
        exec("DELETE FROM APP_Client WHERE id > 2 AND id <> 30");
        addClient(2000, "remote1");
        EntryRun run(request("requestType=\"1\" remoteClient=\"1\" operationType=\"0\" requestFlags=\"4096\"",
                             {.name = "lap1",
                              .packages = {1},
                              .extra = "<patchInformation spVersion=\"SP32\"/><roles customRoles=\"r1,r2\"/>",
                              .entityExtra = "sourceClient=\"source1\""}));
        // The user belongs to the request and not to the entry, so it can still be set after the
        // run has been built: the cache was given a pointer to this same request.
        if (c.userId)
            run.request->getObjectAccessor<NxEntities::UserEntity>(ClientSetup::user, true)
                ->setint64(NxEntities::UserEntity::userId, c.userId);
        const unsigned long id = installClient(run);
        // True in all three cases. A requester without the right just gets no access control row;
        // the update goes on, and the custom roles are recorded whoever asks.
        EXPECT_TRUE(run->UpdateClientProps());
        EXPECT_EQ(scalar("SELECT count(*) FROM APP_ClientAccessControl WHERE privilegedClientId = " +
                         std::to_string(id) + " AND accessedClientId = 30"),
                  c.rows);
        EXPECT_EQ(prop(id, "Custom Roles"), "r1,r2");
    }
}

// ==== Patch information ==============================================================

class PatchInformationTest : public ClientInstallRecordTest {
protected:
    // Gives client 20, "srv1", three installed packages: 1, 702 and 805. The patch tests name some
    // of them in a report and check what happens to the others.
    void SetUp() override
    {
        ClientInstallRecordTest::SetUp();
        addClient(20, "srv1");
        exec("INSERT INTO kelInstalledPackages (ClientId, kelPackageID) VALUES (20, 1), (20, 702), (20, 805)");
    }
    // Prepares a report from "srv1" with the names in the cache but deliberately no client id. A
    // test that sets id 20 skips the lookup by name, and one that does not exercises it. Returned
    // by pointer because the worker holds addresses inside the run.
    std::unique_ptr<EntryRun> patchRun(const std::string& patch,
                                       const std::string& attributes = "requestType=\"1\" operationType=\"33\"",
                                       const std::string& infoExtra = "",
                                       CNMessageOrigin origin = CNMessageOrigin::Internal,
                                       const std::string& entityExtra = "")
    {
        auto run = std::make_unique<EntryRun>(request(
            attributes, {.name = "srv1", .extra = patch, .entityExtra = entityExtra, .infoExtra = infoExtra}, origin));
        run->cache.SetRequestType(1);
        run->cache.SetClientOperation(NXInstallManager::UPDATE_SP_VERSION);
        run->cache.SetClientName("srv1");
        run->cache.SetClientHostName("srv1.example");
        return run;
    }
    std::vector<std::string> packageRow(int packageId, int clientId = 20)
    {
        auto r = rows("SELECT HighestSP, SpMinorVersion, UPNumber, UpdateMinor, ExtraLevel, VersionText, "
                      "AdditionalPatches, MissingPatches, Node FROM kelInstalledPackages WHERE ClientId = " +
                      std::to_string(clientId) + " AND kelPackageID = " + std::to_string(packageId));
        // A package without a row gives an empty list, so comparing it with an expected row fails
        // cleanly instead of reading past the end.
        return r.empty() ? std::vector<std::string>{} : r[0];
    }
};

// Package 702 is named without a version and takes the client's: 32 from `spNumber`, then the
// parts 4, 17 and 2, with its updates joined as "U1,U2". Package 805 brings its own number 5 and
// text, so the client's parts must not leak into it and its lower levels are 0. The element
// without a package id is passed over.
TEST_F(PatchInformationTest, UpdateTextsAndVersionSources)
{
    auto runHolder = patchRun("<patchInformation spVersion=\"32.4\" spNumber=\"32\" fullVersion=\"32.4.17\" "
                              "versionPart1=\"4\" versionPart2=\"17\" versionPart3=\"2\">"
                              "<packagePatches packageId=\"702\"><additionalUpdates>U1</additionalUpdates>"
                              "<additionalUpdates>U2</additionalUpdates></packagePatches>"
                              "<packagePatches packageId=\"805\" spVersion=\"15.0.4073 CU5\" spNumber=\"5\">"
                              "<missingUpdates>KB1</missingUpdates></packagePatches>"
                              "<packagePatches><additionalUpdates>skipped</additionalUpdates></packagePatches>"
                              "</patchInformation>");
    EntryRun& run = *runHolder;
    run.cache.SetClientId(20);
    ASSERT_TRUE(run->UpdateClientPatchInformation());

    struct Case {
        int packageId;
        std::vector<std::string> row; // HighestSP .. Node
    };
    const Case cases[] = {
        {702, {"32", "4", "4", "17", "2", "32.4.17", "U1,U2", "None", ""}},
        {805, {"5", "0", "0", "0", "0", "15.0.4073 CU5", "None", "KB1", ""}},
        // Installed, not named: the client's service pack, no updates.
        {1, {"32", "4", "4", "17", "2", "32.4.17", "None", "None", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.packageId);
        EXPECT_EQ(packageRow(c.packageId), c.row);
    }
    // The first property keeps the text as reported; the second puts "SP" in front of it.
    EXPECT_EQ(prop(20, "Service Pack"), "32.4");
    EXPECT_EQ(prop(20, "Version String"), "SP32.4");
}

// The report has neither a service pack number nor a full version. The 28 is then read out of
// "SP28", and that text itself serves as the version text. With an update level of 0 the lower
// levels all stay 0.
TEST_F(PatchInformationTest, UpdateLevelBelowOneGivesTheServicePackAlone)
{
    auto runHolder = patchRun("<patchInformation spVersion=\"SP28\" versionPart1=\"0\">"
                              "<packagePatches packageId=\"1\"/></patchInformation>");
    EntryRun& run = *runHolder;
    run.cache.SetClientId(20);
    ASSERT_TRUE(run->UpdateClientPatchInformation());
    EXPECT_EQ(packageRow(1), (std::vector<std::string>{"28", "0", "0", "0", "0", "SP28", "None", "None", ""}));
}

TEST_F(PatchInformationTest, WhatIsRecordedPerOperationAndSender)
{
    const std::string sil = "<sharedInstallLocation type=\"1\" path=\"/mnt/shared\"/>";
    const std::string patch = "<patchInformation spVersion=\"SP30\"/>";
    struct Case {
        const char* what;
        int operation, requestType;
        bool silStored, patchStored;
    };
    const Case cases[] = {
        {"operation 21 touches nothing", NXInstallManager::SYNC_OS_INFO, 1, false, false},
        {"not from an installer: location only", NXInstallManager::UPDATE_SP_VERSION, 0, true, false},
        {"installer: both", NXInstallManager::UPDATE_SP_VERSION, 1, true, true},
        {"package sync: both", NXInstallManager::SYNC_PACKAGE_INFO, 1, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        exec("DELETE FROM APP_ClientProp");
        // Set back to 0 so that the 30 found afterwards can only come from this case.
        exec("UPDATE kelInstalledPackages SET HighestSP = 0");
        auto runHolder = patchRun(patch + sil);
        EntryRun& run = *runHolder;
        // Overrides what `patchRun` put into the cache. The request is the same in each case, so
        // these cached values alone decide what is recorded. The result is true even for operation
        // 21, which records nothing.
        run.cache.SetClientOperation(c.operation);
        run.cache.SetRequestType(c.requestType);
        run.cache.SetClientId(20);
        EXPECT_TRUE(run->UpdateClientPatchInformation());
        EXPECT_EQ(prop(20, "Shared Install Location Path"), c.silStored ? "/mnt/shared" : "");
        EXPECT_EQ(scalar("SELECT max(HighestSP) FROM kelInstalledPackages WHERE ClientId = 20"),
                  c.patchStored ? 30 : 0);
    }
}

// No client id is set here, so the name must be resolved before the first write. If the shared
// location were stored before that, it would land under client id 0, which the last check of the
// first block rules out.
TEST_F(PatchInformationTest, TargetClientIsResolvedFirst)
{
    const std::string report = "<patchInformation spVersion=\"SP31\"/>"
                               "<sharedInstallLocation type=\"0\" path=\"/local\"/>";
    {
        SCOPED_TRACE("by name: the location goes to the client found");
        auto runHolder = patchRun(report);
        EntryRun& run = *runHolder;
        ASSERT_TRUE(run->UpdateClientPatchInformation());
        EXPECT_EQ(run.cache.GetClientId(), 20u);
        EXPECT_EQ(prop(20, "Shared Install Location"), "0");
        EXPECT_EQ(prop(20, "Service Pack"), "SP31");
        EXPECT_FALSE(hasProp(0, "Shared Install Location"));
    }
    exec("DELETE FROM APP_ClientProp");
    {
        SCOPED_TRACE("unknown name: nothing recorded, still true");
        // Built without `patchRun`, since that helper always names "srv1". An unknown client is no
        // failure of the report: the result stays true and the property table stays empty.
        EntryRun run(request("requestType=\"1\"", {.name = "nosuch", .extra = report}));
        run.cache.SetRequestType(1);
        run.cache.SetClientOperation(NXInstallManager::UPDATE_SP_VERSION);
        EXPECT_TRUE(run->UpdateClientPatchInformation());
        EXPECT_EQ(scalar("SELECT count(*) FROM APP_ClientProp"), 0);
    }
}

TEST_F(PatchInformationTest, RemotePeerNeedsTheClientsCredentialOrARight)
{
    const std::string password = stored("srv1-client-pw");
    exec("UPDATE APP_Client SET client_password = '" + password + "' WHERE id = 20");
    addClient(21, "other1");
    struct Case {
        const char* what;
        std::string entity, credential;
        bool recorded;
    };
    const Case cases[] = {
        {"stated id of another client is not taken", "clientId=\"21\"", "", false},
        {"name without credential", "", "", false},
        {"name with a wrong credential", "", stored("wrong-pw-1"), false},
        {"name with the client's credential", "", password, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        exec("DELETE FROM APP_ClientProp");
        auto r = request("requestType=\"1\" operationType=\"33\"",
                         {.name = "srv1", .extra = "<patchInformation spVersion=\"SP33\"/>", .entityExtra = c.entity},
                         CNMessageOrigin::RemotePeer);
        // Put on the request before the run is built, because the worker sees its own copy of the
        // entry. The credential must be in stored form, like the password column of client 20.
        if (!c.credential.empty())
            XmlUtils::GetClientComposition(r.get(), 0)
                ->getObjectAccessor<App::ClientInfo>(ClientsComposition::clientInfo, false)
                ->getObjectAccessor<App::Client>(App::ClientInfo::client, false)
                ->setstring(App::Client::password, c.credential);
        EntryRun run(std::move(r));
        run.cache.SetRequestType(1);
        run.cache.SetClientOperation(NXInstallManager::UPDATE_SP_VERSION);
        // The result is true even when the sender is refused, so a caller cannot tell from it
        // whether the report was recorded. The stored property is the evidence here.
        EXPECT_TRUE(run->UpdateClientPatchInformation());
        EXPECT_EQ(hasProp(20, "Service Pack"), c.recorded);
        EXPECT_FALSE(hasProp(21, "Service Pack"));
    }
}

// For a cluster client the row also names the physical node. The node "node-gone" is not recorded,
// so the report fails before any package row is changed; once "node1" exists the same report goes
// through.
TEST_F(PatchInformationTest, ClusterClientWithoutItsPhysicalNodeWritesNothing)
{
    auto runHolder = patchRun("<patchInformation spVersion=\"SP30\"/>", "requestType=\"1\" operationType=\"33\"",
                              "<clientProps isVirtualClient=\"1\"/><physicalClients clientName=\"node-gone\"/>");
    EntryRun& run = *runHolder;
    run.cache.SetClientId(20);
    EXPECT_FALSE(run->UpdateClientPatchInformation());
    EXPECT_EQ(scalar("SELECT max(HighestSP) FROM kelInstalledPackages WHERE ClientId = 20"), 0);

    addClient(22, "node1");
    auto namedHolder = patchRun("<patchInformation spVersion=\"SP30\"/>", "requestType=\"1\" operationType=\"33\"",
                                "<clientProps isVirtualClient=\"1\"/><physicalClients clientName=\"node1\"/>");
    EntryRun& named = *namedHolder;
    named.cache.SetClientId(20);
    ASSERT_TRUE(named->UpdateClientPatchInformation());
    // Index 8 is the Node column, the last one `packageRow` selects.
    EXPECT_EQ(packageRow(1).at(8), "node1");
}

TEST_F(PatchInformationTest, AsyncRequestMarksTheEntryOperation)
{
    auto runHolder = patchRun("<patchInformation spVersion=\"SP30\"/>",
                              "requestType=\"1\" operationType=\"33\" requestFlags=\"524288\"");
    EntryRun& run = *runHolder;
    run.cache.SetClientId(20);
    ASSERT_TRUE(run->UpdateClientPatchInformation());
    // The operation is written to the worker's response entry, not to the request. It is the
    // operation type the request carried, 33.
    EXPECT_EQ(run.response.getint64(ClientsComposition::clientOperationType), 33);
}

TEST_F(PatchInformationTest, FailedUpdateRowFailsTheReport)
{
    auto runHolder = patchRun("<patchInformation spVersion=\"SP30\"/>");
    EntryRun& run = *runHolder;
    run.cache.SetClientId(20);
    // Makes the write of the update row fail. Unlike an unknown client, which leaves the result
    // true, a failed database write has to be reported to the caller.
    NxFaultInjection::ScopedArm fail(NXIM_OP_SET_UPDATE_INFO, 5);
    EXPECT_FALSE(run->UpdateClientPatchInformation());
}

// Client 20 is found by name here, as no id is set. Each update in the list becomes a row of its
// own, and reading them by id gives back the order of the list, so index 1 is "B".
TEST_F(PatchInformationTest, ThirdPartyUpdates)
{
    const std::string updates = "<thirdPartyUpdates name=\"A\"/><thirdPartyUpdates name=\"B\"/>"
                                "<thirdPartyUpdates name=\"C\"/>";
    {
        auto runHolder = patchRun(updates);
        EntryRun& run = *runHolder;
        ASSERT_TRUE(run->UpdateThirdPartyPatches());
        const auto stored = rows("SELECT record FROM kelThirdPartyPatch WHERE clientId = 20 ORDER BY id");
        ASSERT_EQ(stored.size(), 3u);
        EXPECT_NE(stored[1][0].find("name=\"B\""), std::string::npos) << "kept whole";
    }
    {
        auto runHolder = patchRun("");
        EntryRun& run = *runHolder;
        EXPECT_TRUE(run->UpdateThirdPartyPatches()) << "no list: only logged";
    }
    {
        auto runHolder = patchRun(updates);
        EntryRun& run = *runHolder;
        NxFaultInjection::ScopedArm fail(NXIM_OP_THIRD_PARTY_PATCHES, 7);
        EXPECT_FALSE(run->UpdateThirdPartyPatches());
    }
    {
        EntryRun run(request("requestType=\"1\"", {.name = "nosuch", .extra = updates}));
        run.cache.SetClientName("nosuch");
        run.cache.SetClientHostName("nosuch.example");
        // Here an unknown client makes the call fail, unlike UpdateClientPatchInformation, which
        // returns true in that situation.
        EXPECT_FALSE(run->UpdateThirdPartyPatches()) << "unknown client";
    }
}

// ==== User activation ================================================================

class UserActivationTest : public ClientInstallRecordTest {
protected:
    // Two users and one laptop, client 40. It is the property "Personal Workstation" with the
    // value 1 that makes the client count as a laptop; one of the tests below turns it to 0.
    void SetUp() override
    {
        ClientInstallRecordTest::SetUp();
        m_alice = createUser("alice", "alice-pw-1");
        m_bob = createUser("bob", "bob-pw-1");
        addClient(40, "lap40");
        exec("INSERT INTO APP_ClientProp (clientId, attrName, attrVal) VALUES (40, 'Personal Workstation', '1')");
    }
    // A request by `userId` about laptop 40, its operation as given.
    std::unique_ptr<EntryRun> laptopRun(int userId, int operation = NXInstallManager::INSTALL_CLIENT,
                                        const std::string& more = "")
    {
        // The operation goes into both the request and the cache, and the user is set on the
        // request. The client id is given directly, so these tests start after the point where an
        // install would have found the client.
        auto run = std::make_unique<EntryRun>(request(
            "requestType=\"0\" operationType=\"" + std::to_string(operation) + "\" " + more, {.name = "lap40"}));
        run->request->getObjectAccessor<NxEntities::UserEntity>(ClientSetup::user, true)
            ->setint64(NxEntities::UserEntity::userId, userId);
        run->cache.SetClientId(40);
        run->cache.SetClientName("lap40");
        run->cache.SetClientOperation(operation);
        return run;
    }
    void associate(int userId)
    {
        // Writes the association directly, past the activation service, so that a test can start
        // from a laptop that already has a user.
        exec("INSERT INTO APP_UserClientAssoc (clientId, userId) VALUES (40, " + std::to_string(userId) + ")");
    }
    // The ids are known only once SetUp has created the users. The case tables therefore use -1
    // for alice and -2 for bob and replace them inside the loop.
    int m_alice = 0, m_bob = 0;
};

TEST_F(UserActivationTest, ActivationCodesAndTheWarningInTheResponse)
{
    struct Case {
        const char* what;
        int preAssociated; // 0: none
        int userId;
        int flag; // after ValidateActivation
        bool done;
        long long warning; // cache error code afterwards
        int owner;         // user activated on the laptop afterwards (0: none)
    };
    // The flag is 1 when an activation is to be done and 0 when there is none to do. Taking over
    // bob's laptop succeeds without a warning, while a laptop alice already has leaves warning
    // 0x4000346, although its owner stays the same and nothing has gone wrong for her.
    const Case cases[] = {
        {"no requesting user: nothing to activate", 0, 0, 0, false, 0x4000346, 0},
        {"new activation (0)", 0, -1, 1, true, 0, -1},
        {"another user's laptop is taken over (16)", -2, -1, 1, true, 0, -1},
        {"already activated: not needed, still a warning", -1, -1, 0, false, 0x4000346, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        exec("DELETE FROM APP_UserClientAssoc");
        const int user = c.userId == -1 ? m_alice : c.userId;
        if (c.preAssociated == -1)
            associate(m_alice);
        if (c.preAssociated == -2)
            associate(m_bob);
        auto runHolder = laptopRun(user);
        EntryRun& run = *runHolder;
        // Runs first and leaves its verdict in the worker as the activation flag. The status
        // update afterwards acts on the laptop and reports through its result and the cache.
        ASSERT_TRUE(run->ValidateActivation());
        EXPECT_EQ(run->GetActivationFlag(), c.flag);
        EXPECT_EQ(run->UpdateUserActivationStatus(0), c.done);
        EXPECT_EQ(nxcachetest::errorCode(run.cache), c.warning);
        if (c.warning) {
            // Level 1 goes with both warnings of this class, the one for activation and the one
            // for deactivation.
            EXPECT_EQ(nxcachetest::errorLevel(run.cache), 1);
        }
        const int owner = c.owner == -1 ? m_alice : c.owner;
        // Without any association the maximum is null, which is turned into 0 so that it can be
        // compared with "no owner".
        EXPECT_EQ(scalar("SELECT coalesce(max(userId), 0) FROM APP_UserClientAssoc WHERE clientId = 40"), owner);
        // The service's answer is attached to the response in each case, including those where
        // nothing was activated, so that the requester can see the reason.
        auto* info = run.response.getObjectAccessor<NXInstallManager::UserActivationInfo>(
            ClientsComposition::userActivation, false);
        ASSERT_NE(info, nullptr);
        EXPECT_NE(
            info->getstring(NXInstallManager::UserActivationInfo::activationDetails).find("App_ActivateClientResp"),
            std::string::npos);
    }
}

TEST_F(UserActivationTest, ServiceResultCodes)
{
    using namespace UserActivation;
    // Calls the service directly, without a worker, and keeps just the result code, the first part
    // of what it returns.
    auto activate = [](int userId, long long clientId) {
        App::ActivateClientReq req;
        req.getObjectAccessor<NxEntities::UserEntity>(App::ActivateClientReq::user, true)
            ->setint64(NxEntities::UserEntity::userId, userId);
        req.getObjectAccessor<NxEntities::ClientEntity>(App::ActivateClientReq::client, true)
            ->setint64(NxEntities::ClientEntity::clientId, clientId);
        std::string xml;
        req.serialize(xml);
        return UserActivationOperations::ActivateUser(xml, ACTIVATE_FROM_INSTALL, nullptr).first;
    };
    // The calls depend on each other and cannot be reordered. Alice gets the laptop, asks again,
    // and then loses it to bob; the two refused calls leave it with him. That is why alice's
    // deactivation is refused and bob's succeeds.
    EXPECT_EQ(activate(m_alice, 40), ACTIVATE_SUCCESS);
    EXPECT_EQ(activate(m_alice, 40), ACTIVATE_ALREADY_ASSOCIATED);
    EXPECT_EQ(activate(m_bob, 40), ACTIVATE_REASSOCIATED);
    EXPECT_EQ(activate(m_bob, 999), ACTIVATE_REFUSED) << "unknown client";
    EXPECT_EQ(activate(4242, 40), ACTIVATE_REFUSED) << "unknown user";
    EXPECT_EQ(UserActivationOperations::DeactivateUser(m_alice, 40, 0, nullptr, ACTIVATE_FROM_INSTALL, 0).first,
              ACTIVATE_REFUSED);
    EXPECT_EQ(UserActivationOperations::DeactivateUser(m_bob, 40, 0, nullptr, ACTIVATE_FROM_INSTALL, 0).first,
              ACTIVATE_SUCCESS);
}

TEST_F(UserActivationTest, DeactivationOnUninstall)
{
    // Made once for both blocks. The first uninstall removes the association, and that is what
    // leaves the second with nothing to deactivate.
    associate(m_alice);
    {
        auto runHolder = laptopRun(m_alice, NXInstallManager::UNINSTALL_CLIENT);
        EntryRun& run = *runHolder;
        EXPECT_TRUE(run->UpdateUserActivationStatus(0));
        EXPECT_EQ(scalar("SELECT count(*) FROM APP_UserClientAssoc"), 0);
        EXPECT_EQ(nxcachetest::errorCode(run.cache), 0);
    }
    {
        SCOPED_TRACE("nothing to deactivate: warning 0x4000347");
        auto runHolder = laptopRun(m_alice, NXInstallManager::UNINSTALL_CLIENT);
        EntryRun& run = *runHolder;
        EXPECT_FALSE(run->UpdateUserActivationStatus(0));
        EXPECT_EQ(nxcachetest::errorCode(run.cache), 0x4000347);
        EXPECT_EQ(nxcachetest::errorLevel(run.cache), 1);
        // The entry is marked as succeeded before its error is written out. The warning must still
        // appear in the response, as the uninstall itself went well and only the deactivation did
        // not.
        run->SetEntrySucceeded(true);
        run->SetClientErrorInResponse(*run.cache.GetClientError());
        auto* written = run.response.getObjectAccessor<NXInstallManager::KELError>(ClientsComposition::error, false);
        ASSERT_NE(written, nullptr);
        EXPECT_EQ(written->getint64(NXInstallManager::KELError::errorCode), 0x4000347);
    }
}

// Three reasons why activation does not concern a client. Each leaves the flag at -1, neither 0
// nor 1, and even a direct call to ActivateUser must not create an association.
TEST_F(UserActivationTest, NotApplicable)
{
    struct Case {
        const char* what;
        std::string attributes;
        bool disabled, laptop;
    };
    const Case cases[] = {
        {"feature off", "", true, true},
        {"auto-registered client", "requestFlags=\"131072\"", false, true},
        {"not a laptop", "", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        exec("DELETE FROM APP_GlobalParam");
        exec("UPDATE APP_ClientProp SET attrVal = '" + std::string(c.laptop ? "1" : "0") +
             "' WHERE clientId = 40 AND attrName = 'Personal Workstation'");
        if (c.disabled)
            exec("INSERT INTO APP_GlobalParam (name, value) VALUES ('UserActivationEnabled', '0')");
        auto runHolder = laptopRun(m_alice, NXInstallManager::INSTALL_CLIENT, c.attributes);
        EntryRun& run = *runHolder;
        EXPECT_TRUE(run->ValidateActivation());
        EXPECT_EQ(run->GetActivationFlag(), -1);
        EXPECT_FALSE(run->ActivateUser(false, 0));
        EXPECT_EQ(scalar("SELECT count(*) FROM APP_UserClientAssoc"), 0);
        // The results differ although nothing is done in any case: with the feature off the status
        // update is true, whereas an auto-registered client or one that is no laptop gives false.
        EXPECT_EQ(run->UpdateUserActivationStatus(0), c.disabled) << "feature off: true at once";
    }
}

TEST_F(UserActivationTest, CheckModeListsTheUsersLaptops)
{
    addClient(41, "lap41");
    // Alice already has another laptop, 41, which is what the check should list. Laptop 40 has no
    // user yet, so its validation asks for an activation.
    exec("INSERT INTO APP_UserClientAssoc (clientId, userId) VALUES (41, " + std::to_string(m_alice) + ")");
    auto runHolder = laptopRun(m_alice);
    EntryRun& run = *runHolder;
    ASSERT_TRUE(run->ValidateActivation());
    ASSERT_EQ(run->GetActivationFlag(), 1);
    // The first argument selects check mode. The call succeeds and reports the user's laptops, but
    // the count of 1 afterwards shows that 40 was not associated.
    EXPECT_TRUE(run->ActivateUser(true, 0));
    EXPECT_EQ(scalar("SELECT count(*) FROM APP_UserClientAssoc"), 1) << "check mode changes nothing";
    auto* info =
        run.response.getObjectAccessor<NXInstallManager::UserActivationInfo>(ClientsComposition::userActivation, false);
    ASSERT_NE(info, nullptr);
    App::AssociatedClientsResp list;
    // In this mode the details hold a serialized list of associated clients and not an activation
    // answer, so they are read into a different message type. Only "lap41" is in it, because 40 is
    // merely asked about.
    ASSERT_EQ(list.unserialize(info->getstring(NXInstallManager::UserActivationInfo::activationDetails)), 0);
    const CNMessageList* clients = list.getlistobject(App::AssociatedClientsResp::clients);
    ASSERT_NE(clients, nullptr);
    ASSERT_EQ(clients->size(), 1u);
    EXPECT_EQ((*clients)[0].getstring(NxEntities::ClientEntity::clientName), "lap41");
}

TEST_F(UserActivationTest, ServiceFailureRefusesValidation)
{
    auto runHolder = laptopRun(m_alice);
    EntryRun& run = *runHolder;
    // The flag ends at -1, just as for a client that activation does not concern. Only the false
    // result tells a failed service from that case, so a caller must check the result before it
    // looks at the flag.
    NxFaultInjection::ScopedArm fail(NXUA_OP_GET_FLAG, 3);
    EXPECT_FALSE(run->ValidateActivation());
    EXPECT_EQ(run->GetActivationFlag(), -1);
}

} // namespace
