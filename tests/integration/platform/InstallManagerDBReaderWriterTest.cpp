// The install-manager reader and writer over a seeded domain database, on the
// caller's transaction: answers per case, 100 where a call may give it, and
// each call's failure through the fault-injection hook with its outputs
// untouched.
#include <functional>
#include <string>

#include "platform/appmodel/ClientProperties.h"
#include "platform/db/NXDBQuery.h"
#include "platform/imdb/NxInstallManagerDBReader.h"
#include "platform/imdb/NxInstallManagerDBWriter.h"
#include "platform/imdb/SPVersion.h"
#include "tests/support/NXDBTestSupport.h"

namespace {

// Nearly every expected value in the tests below is derived from these seeds, so changing one row
// here changes answers in several tests. Rows the tests use without seeding them, such as client
// 2, the releases and APP_Orbis row 2, have to be there from the base fixture.
class InstallManagerDBReaderWriterTest : public NXDBTest {
protected:
    void SetUp() override
    {
        // The base set-up goes first, because the inserts need its database and tables.
        NXDBTest::SetUp();
        // Client 5 with a media agent, an indexing server and agents of two
        // application types; client 6 with the diagnostics server and no
        // service pack.
        exec("INSERT INTO APP_Client (id, name) VALUES (5, 'c5'), (6, 'Web1');"
             "INSERT INTO kelInstalledPackages (ClientId, kelPackageID, HighestSP, SpMinorVersion) VALUES "
             "(5, 1, 11, 0), (5, 51, 12, 3), (5, 263, 10, 0), (6, 727, 0, 0);"
             "INSERT INTO APP_StxType (type, name) VALUES (33, 'FS'), (34, 'FS new'), (35, 'MA');"
             "INSERT INTO kelPackageMap (kelPackageID, kelOperatingSystemId, packageType, appTypeId) VALUES "
             "(1, 0, 1, 33), (1, 2, 1, 34), (51, 0, 1, 35), (702, 0, 1, 0);"
             "INSERT INTO APP_STXName (clientId, appTypeId, status) VALUES (5, 33, 4), (6, 35, 0);");
    }
};

TEST_F(InstallManagerDBReaderWriterTest, ReaderAnswers)
{
    DBtran tran(false);
    ASSERT_EQ(tran.startTran(), NXDB_OK);
    NxInstallManagerDBReader reader(&tran);

    // Package 0 asks about the client as a whole and gives the highest pack among its packages:
    // client 5 has 11, 12 with minor 3, and 10, so the answer is "12.3". A minor version of 0 is
    // left out of the name, hence "11" for package 1. Client 6 has a row with pack 0, which is an
    // answer of "0", while a package or client without a row gives NXDB_NO_ROW.
    struct SP {
        int client, package, rc;
        const char* name;
        int number;
    } sps[] = {
        {5, 0, NXDB_OK, "12.3", 12},     {5, 1, NXDB_OK, "11", 11},      {6, 0, NXDB_OK, "0", 0},
        {5, 20, NXDB_NO_ROW, "kept", 0}, {7, 0, NXDB_NO_ROW, "kept", 0},
    };
    for (const auto& c : sps) {
        SCOPED_TRACE(c.client * 1000 + c.package);
        _SPVersion version;
        // The preset name shows whether a call without a row wrote to the output; the number
        // beside it still reads 0.
        version.SetSPName("kept");
        ASSERT_EQ(reader.GetClientPackageSPVersion(c.client, c.package, version), c.rc);
        EXPECT_EQ(version.GetSPName(), c.name);
        EXPECT_EQ(version.GetSPNumber(), c.number);
    }

    // The call returns NXDB_OK in every case, and "no such agent" is told by 0 and 0. Package 1
    // maps to types 33 and 34, and client 5 has an agent of 33 only, with status 4. Package 51
    // maps to 35, which client 5 lacks and client 6 has with status 0, so a status of 0 alone does
    // not mean that there is no agent.
    struct AppType {
        int client, package, appType, status;
    } appTypes[] = {
        {5, 1, 33, 4}, {5, 51, 0, 0}, {6, 51, 35, 0}, {5, 702, 0, 0}, {7, 1, 0, 0},
    };
    for (const auto& c : appTypes) {
        SCOPED_TRACE(c.client * 1000 + c.package);
        // Starting from -1 proves that the zeros are written by the call.
        int appType = -1, status = -1;
        ASSERT_EQ(reader.GetConfiguredApptypeForGivenPackageAndClient(c.client, c.package, appType, status), NXDB_OK);
        EXPECT_EQ(appType, c.appType);
        EXPECT_EQ(status, c.status);
    }

    // The installed package 51 decides, not the agent row: client 5 has the package and no agent
    // of type 35, client 6 has that agent without the package. An unknown client gets the same
    // false as a client that is no media agent.
    EXPECT_TRUE(reader.isMediaAgent(5));
    EXPECT_FALSE(reader.isMediaAgent(6));
    EXPECT_FALSE(reader.isMediaAgent(99));

    struct Entity {
        int type, client;
        bool enabled;
    } entities[] = {{1, 5, true}, {1, 6, false}, {2, 5, false}};
    for (const auto& c : entities) {
        // The flag starts as the opposite of the expected answer, so a call that returns NXDB_OK
        // without setting it fails the check.
        bool enabled = !c.enabled;
        ASSERT_EQ(reader.IsEntityOfTypeEnabled(enabled, c.type, c.client), NXDB_OK);
        EXPECT_EQ(enabled, c.enabled) << c.type << "/" << c.client;
    }

    // With an empty name the client id selects the client; with id 0 the name does, and "web1"
    // finds 'Web1' whatever the case. The last name holds quotes and has to be compared as plain
    // text: read as part of the statement, its OR would match rows instead of giving NXDB_NO_ROW.
    struct Metrics {
        const char* name;
        int client, rc;
        bool server;
    } metrics[] = {
        {"", 6, NXDB_OK, true},
        {"", 5, NXDB_OK, false},
        {"web1", 0, NXDB_OK, true},
        {"", 99, NXDB_NO_ROW, false},
        {"Web1' OR '1'='1", 0, NXDB_NO_ROW, false},
    };
    for (const auto& c : metrics) {
        SCOPED_TRACE(std::string(c.name) + "/" + std::to_string(c.client));
        bool server = !c.server;
        ASSERT_EQ(reader.isMetricsReportingServer(c.name, c.client, server), c.rc);
        // Without a row the flag must keep its preset, the opposite of the server column.
        EXPECT_EQ(server, c.rc == NXDB_OK ? c.server : !c.server);
    }
    // Answers without a row are no errors to the transaction, which must still commit.
    ASSERT_EQ(tran.commitTran(false), NXDB_OK);
}

// The two release lookups answer yes or no: true, with the output filled,
// when the release is known; false, with the output left as it was, for an
// unknown release, for the row "not known" (id 0, empty name) and when the
// read fails, in the call itself or in the table layer under it.
TEST_F(InstallManagerDBReaderWriterTest, ReleaseLookupsAnswerTrueOnlyWhenFound)
{
    DBtran tran(false);
    ASSERT_EQ(tran.startTran(), NXDB_OK);
    NxInstallManagerDBReader reader(&tran);
    struct Case {
        const char* name;
        const char* releaseString; // asked of GetReleaseIdFromReleaseString
        int releaseId;             // asked of GetReleaseStringFromReleaseId
        const char* failId;        // operation failing under the first call, or null
        const char* failString;    // operation failing under the second call, or null
        bool found;
    } cases[] = {
        {"current release", "11", 16, nullptr, nullptr, true},
        {"older release", "9", 14, nullptr, nullptr, true},
        {"unknown release", "12", 99, nullptr, nullptr, false},
        {"row not known", "", 0, nullptr, nullptr, false},
        {"the call fails", "11", 16, NXIM_OP_RELEASE_ID, NXIM_OP_RELEASE_STRING, false},
        {"the table read fails", "11", 16, NXDB_OP_GET_ONE_ROW, NXDB_OP_GET_ONE_ROW, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Neither preset equals a value that a case looks up, so an untouched output can be told
        // from a filled one.
        int id = -7;
        std::string text = "kept";
        if (c.failId)
            NxFaultInjection::arm(c.failId, NXDB_E_BUSY);
        EXPECT_EQ(reader.GetReleaseIdFromReleaseString(c.releaseString, id), c.found);
        // The second lookup is armed separately, so that it meets a failure of its own whatever
        // the first one did with its fault.
        if (c.failString)
            NxFaultInjection::arm(c.failString, NXDB_E_BUSY);
        EXPECT_EQ(reader.GetReleaseStringFromReleaseId(text, c.releaseId), c.found);
        // Faults are cleared before the next case, since one left armed could fail a lookup that
        // is not meant to fail.
        NxFaultInjection::disarmAll();
        EXPECT_EQ(id, c.found ? c.releaseId : -7);
        EXPECT_EQ(text, c.found ? c.releaseString : "kept");
    }
}

TEST_F(InstallManagerDBReaderWriterTest, ReaderAnswersOverTheObjectModel)
{
    // Client 5's agent 33: a default instance (and a deleted one before
    // it), a backup set whose default subclient uses storage policy 3 and
    // is the deduplication database's backup; a policy backup set whose
    // default subclient is deleted; client 6 with an object store.
    exec("INSERT INTO APP_ArchGroup (id, name) VALUES (3, 'sp3');"
         "INSERT INTO APP_InstanceName (id, clientId, appTypeId, name, isDefault, deleted) VALUES "
         "(10, 5, 33, 'old', 1, 1), (11, 5, 33, 'Instance001', 1, 0), (12, 5, 33, 'other', 0, 0);"
         "INSERT INTO APP_BackupSetName (id, instanceId, name, isDefault) VALUES (20, 11, 'bs', 1), (21, 11, 'p', 0);"
         "INSERT INTO APP_Subclient (id, backupSetId, name, isDefault, dataArchGroupId, deleted) VALUES "
         "(30, 20, 'default', 1, 3, 0), (31, 21, 'default', 1, 3, 1), (32, 21, 'x', 0, 3, 0);"
         "INSERT INTO APP_SubclientProp (subclientId, attrName, attrVal) VALUES (30, 'DDB Backup', '1');"
         "INSERT INTO APP_ObjectStore (clientId, name) VALUES (6, 'store'), (5, 'gone');"
         "UPDATE APP_ObjectStore SET deleted = 1 WHERE clientId = 5;");
    DBtran tran(false);
    // The hint is set before the transaction starts, because the swap further down writes on this
    // same transaction.
    tran.setHint(DB_HINT_WRITE);
    ASSERT_EQ(tran.startTran(), NXDB_OK);
    NxInstallManagerDBReader reader(&tran);

    // Three instances belong to agent 33: 10 is a default but deleted, 12 is live but no default,
    // so only 11 qualifies. The id 99 is the preset, left as it was where there is no row.
    struct Instance {
        int client, appType, rc;
        unsigned long id;
    } instances[] = {{5, 33, NXDB_OK, 11}, {5, 34, NXDB_NO_ROW, 99}, {6, 33, NXDB_NO_ROW, 99}};
    for (const auto& c : instances) {
        unsigned long id = 99;
        EXPECT_EQ(reader.GetDefaultInstanceId(c.client, c.appType, id), c.rc) << c.client << "/" << c.appType;
        EXPECT_EQ(id, c.id);
    }

    // The policy is looked up by backup set id. Set 20 leads to subclient 30 and its storage
    // policy 3. In set 21 the default subclient is deleted and the live one is no default, so
    // neither counts, although both name policy 3.
    struct Policy {
        int policy, rc, storagePolicy;
    } policies[] = {{20, NXDB_OK, 3}, {21, NXDB_NO_ROW, -1}, {404, NXDB_NO_ROW, -1}};
    for (const auto& c : policies) {
        int storagePolicy = -1;
        EXPECT_EQ(reader.GetArchiveGroupIdForDefaultSubClient(c.policy, storagePolicy), c.rc) << c.policy;
        EXPECT_EQ(storagePolicy, c.storagePolicy);
    }

    // The property row belongs to subclient 30, which is tied to client 5 through backup set 20
    // and instance 11. Client 6 has no instance at all.
    EXPECT_TRUE(reader.isDDBSubclientEnabled(5));
    EXPECT_FALSE(reader.isDDBSubclientEnabled(6));

    bool configured = false;
    EXPECT_EQ(reader.CheckIsObjectStoreConfigured(configured, 6), NXDB_OK);
    EXPECT_TRUE(configured);
    // Here NXDB_NO_ROW does write its output: the flag is still true from the call before and must
    // come back false. A deleted store does not count as configured.
    EXPECT_EQ(reader.CheckIsObjectStoreConfigured(configured, 5), NXDB_NO_ROW);
    EXPECT_FALSE(configured);

    // An app-type swap moves the agent's instances along.
    NxInstallManagerDBWriter writer(&tran);
    EXPECT_EQ(writer.SwapAppTypeInDB(5, 33, 34), NXDB_OK);
    unsigned long id = 0;
    // Type 34 had no default instance before the swap. The reader shares the writer's transaction
    // and so sees the change before any commit.
    EXPECT_EQ(reader.GetDefaultInstanceId(5, 34, id), NXDB_OK);
    EXPECT_EQ(id, 11u);
    // Rolling back undoes the swap, while the rows seeded before the transaction stay for the
    // check below.
    ASSERT_EQ(tran.rollbackTran(), NXDB_OK);

    // A deleted subclient is no deduplication backup.
    exec("UPDATE APP_Subclient SET deleted = 1 WHERE id = 30");
    EXPECT_FALSE(NxInstallManagerDBReader().isDDBSubclientEnabled(5));
}

TEST_F(InstallManagerDBReaderWriterTest, WriterChangesStayWithTheCallersTransaction)
{
    // The rollback round has to come first. It leaves the seed as it was, so the second round can
    // repeat the same calls; after a commit, client 5 would have no agent 33 left to swap.
    for (bool commit : {false, true}) {
        SCOPED_TRACE(commit ? "commit" : "rollback");
        DBtran tran(false);
        tran.setHint(DB_HINT_WRITE);
        ASSERT_EQ(tran.startTran(), NXDB_OK);
        NxInstallManagerDBWriter writer(&tran);
        EXPECT_EQ(writer.SwapAppTypeInDB(5, 33, 34), NXDB_OK);
        // A call that finds no agent reports it without ending the transaction, and the writes
        // after it still succeed.
        EXPECT_EQ(writer.SwapAppTypeInDB(5, 99, 34), NXDB_NO_ROW);
        // The new values, release 16 and build 80, are the ones found in the agent's properties
        // afterwards; 15 and 70 do not appear there.
        EXPECT_EQ(writer.AgentReleaseUpgrade(6, 35, 15, 16, 70, 80, false), NXDB_OK);
        EXPECT_EQ(writer.AgentReleaseUpgrade(6, 33, 15, 16, 70, 80, false), NXDB_NO_ROW);
        EXPECT_EQ(writer.upgradeVSAgent(5), NXDB_OK);
        const int group = writer.CreateSCGForHNFailover(6);
        EXPECT_GT(group, 0);
        EXPECT_EQ(writer.CreateSCGForHNFailover(6), group); // the same group, once each member
        EXPECT_LT(writer.CreateSCGForHNFailover(404), 0);   // no such client
        EXPECT_EQ(writer.SetHNNameInAppOrbis("hn-main"), NXDB_OK);
        EXPECT_EQ(writer.AddTQ4SearchServerCoreInfo(2, 5, 7, "https://old"), NXDB_OK);
        // The second call for the same server replaces the first entry, so cloud id 8 and its
        // address are all that remains after the commit.
        EXPECT_EQ(writer.AddTQ4SearchServerCoreInfo(2, 5, 8, "https://c5/admin"), NXDB_OK);
        // This depends on the swap above, which gave client 5 its agent of type 34.
        EXPECT_EQ(writer.SetIndexingV2Prop("c5", 34), NXDB_OK);
        EXPECT_EQ(writer.SetIndexingV2Prop("c5", 34), NXDB_OK); // once
        EXPECT_EQ(writer.SetIndexingV2Prop("Web1", 33), NXDB_NO_ROW);
        // Nothing is visible outside the transaction before it ends.
        EXPECT_EQ(scalar("SELECT count(*) FROM TQ4SearchServerCoreInfo"), 0);
        ASSERT_EQ(commit ? tran.commitTran(false) : tran.rollbackTran(), NXDB_OK);
        EXPECT_EQ(scalar("SELECT count(*) FROM APP_STXName WHERE clientId = 5 AND appTypeId = 34"), commit ? 1 : 0);
        // The inner ORDER BY fixes the order of the joined text. After a rollback there are no
        // rows to join, and the resulting NULL is shown as "<null>".
        EXPECT_EQ(text("SELECT group_concat(a, ',') FROM (SELECT p.attrName || '=' || p.attrVal AS a "
                       "FROM APP_AgentProp p JOIN APP_STXName s ON s.id = p.componentNameId "
                       "WHERE s.clientId = 6 AND s.appTypeId = 35 ORDER BY p.attrName)"),
                  commit ? "Build Id=80,Release Id=16" : "<null>");
        std::string upgraded = "none";
        EXPECT_EQ(ClientProperties(5).get(NXIM_PROP_VSA_UPGRADED, upgraded, nullptr), commit ? 0 : NX_APPMODEL_NOT_SET);
        // Client 6 was added twice but must be listed once; a second membership row would show as
        // an extra 6.
        EXPECT_EQ(text("SELECT group_concat(a.clientId) FROM APP_ClientGroupAssoc a JOIN APP_ClientGroup g "
                       "ON g.id = a.clientGroupId WHERE g.name = 'Hubnode Failover' ORDER BY a.clientId"),
                  commit ? "2,6" : "<null>");
        EXPECT_EQ(text("SELECT aliasName FROM APP_Orbis WHERE id = 2"), commit ? "hn-main" : "hubnode");
        EXPECT_EQ(text("SELECT group_concat(cloudId || '|' || adminURL) FROM TQ4SearchServerCoreInfo"),
                  commit ? "8|https://c5/admin" : "<null>");
        // A single "1" proves that setting the property twice kept one row; two rows would read
        // "1,1".
        EXPECT_EQ(text("SELECT group_concat(p.attrVal) FROM APP_AgentProp p JOIN APP_STXName s "
                       "ON s.id = p.componentNameId WHERE s.clientId = 5 AND p.attrName = 'Indexing V2'"),
                  commit ? "1" : "<null>");
    }
}

TEST_F(InstallManagerDBReaderWriterTest, FailoverGroupWithoutACallersTransactionIsWrittenWhole)
{
    // With no transaction from the caller, a failed call must not leave a group behind.
    EXPECT_LT(NxInstallManagerDBWriter().CreateSCGForHNFailover(404), 0);
    EXPECT_EQ(scalar("SELECT count(*) FROM APP_ClientGroup"), 0);
    EXPECT_GT(NxInstallManagerDBWriter().CreateSCGForHNFailover(5), 0);
    // The group has two members, the given client and one more, just as the group for client 6
    // above held 2 and 6.
    EXPECT_EQ(scalar("SELECT count(*) FROM APP_ClientGroupAssoc"), 2);
}

TEST_F(InstallManagerDBReaderWriterTest, EachCallPassesAnInjectedFailureOnAndLeavesItsOutputs)
{
    _SPVersion version;
    version.SetSPName("kept");
    int appType = -7, status = -7;
    // True is the telling preset: on this seed the three calls that share this flag would not
    // answer true if they ran, so a result written despite the failure would show.
    bool answer = true;
    unsigned long instanceId = 77;
    NxInstallManagerDBReader reader;
    NxInstallManagerDBWriter writer;
    // Only calls that return a plain result code fit this table. The archive group call borrows
    // appType as its output, so the check of -7 below covers two calls.
    struct Case {
        const char* operation;
        std::function<int()> call;
    } cases[] = {
        {NXIM_OP_PACKAGE_SP, [&] { return reader.GetClientPackageSPVersion(5, 0, version); }},
        {NXIM_OP_CONFIGURED_APP_TYPE,
         [&] { return reader.GetConfiguredApptypeForGivenPackageAndClient(5, 1, appType, status); }},
        {NXIM_OP_ENTITY_ENABLED, [&] { return reader.IsEntityOfTypeEnabled(answer, 1, 6); }},
        {NXIM_OP_METRICS_SERVER, [&] { return reader.isMetricsReportingServer("", 5, answer); }},
        {NXIM_OP_DEFAULT_INSTANCE, [&] { return reader.GetDefaultInstanceId(5, 33, instanceId); }},
        {NXIM_OP_POLICY_ARCHIVE_GROUP, [&] { return reader.GetArchiveGroupIdForDefaultSubClient(20, appType); }},
        {NXIM_OP_OBJECT_STORE, [&] { return reader.CheckIsObjectStoreConfigured(answer, 6); }},
        {NXIM_OP_SWAP_APP_TYPE, [&] { return writer.SwapAppTypeInDB(5, 33, 34); }},
        {NXIM_OP_AGENT_RELEASE_UPGRADE, [&] { return writer.AgentReleaseUpgrade(6, 35, 15, 16, 70, 80, false); }},
        {NXIM_OP_UPGRADE_VSA, [&] { return writer.upgradeVSAgent(5); }},
        {NXIM_OP_HN_NAME, [&] { return writer.SetHNNameInAppOrbis("x"); }},
        {NXIM_OP_SEARCH_SERVER_INFO, [&] { return writer.AddTQ4SearchServerCoreInfo(2, 5, 7, "u"); }},
        {NXIM_OP_INDEXING_V2, [&] { return writer.SetIndexingV2Prop("c5", 33); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        // The fault is armed for one pass of the loop only, so each call meets just its own.
        NxFaultInjection::ScopedArm arm(c.operation, NXDB_E_BUSY);
        EXPECT_EQ(c.call(), NXDB_E_BUSY);
    }
    EXPECT_EQ(version.GetSPName(), "kept");
    EXPECT_EQ(appType, -7);
    EXPECT_EQ(status, -7);
    EXPECT_TRUE(answer);
    EXPECT_EQ(instanceId, 77u);
    // The sum is 0 only when both counts are, which shows that the failed swap, release upgrade
    // and indexing calls wrote nothing.
    EXPECT_EQ(
        scalar("SELECT (SELECT count(*) FROM APP_STXName WHERE appTypeId = 34) + (SELECT count(*) FROM APP_AgentProp)"),
        0);

    // The two calls that answer directly: false; the failover group: negative.
    {
        // Client 5 is a media agent by the seed, so false can only come from the failure.
        NxFaultInjection::ScopedArm arm(NXIM_OP_MEDIA_AGENT, NXDB_E_BUSY);
        EXPECT_FALSE(reader.isMediaAgent(5));
    }
    {
        exec("INSERT INTO APP_InstanceName (id, clientId, appTypeId, name, isDefault) VALUES (11, 5, 33, 'i', 1);"
             "INSERT INTO APP_BackupSetName (id, instanceId, name) VALUES (20, 11, 'bs');"
             "INSERT INTO APP_Subclient (id, backupSetId, name) VALUES (30, 20, 'default');"
             "INSERT INTO APP_SubclientProp (subclientId, attrName, attrVal) VALUES (30, 'DDB Backup', '1');");
        // The true answer is checked before the fault is armed; otherwise the false below could
        // simply mean that the rows were not found.
        EXPECT_TRUE(reader.isDDBSubclientEnabled(5));
        NxFaultInjection::ScopedArm arm(NXIM_OP_DDB_SUBCLIENT, NXDB_E_BUSY);
        EXPECT_FALSE(reader.isDDBSubclientEnabled(5));
    }
    {
        NxFaultInjection::ScopedArm arm(NXIM_OP_FAILOVER_SCG, NXDB_E_BUSY);
        // The call returns a group id on success, so an error code comes back negated to keep the
        // two apart.
        EXPECT_EQ(writer.CreateSCGForHNFailover(5), -NXDB_E_BUSY);
    }
    {
        // A failure inside the group's writes.
        NxFaultInjection::ScopedArm arm(NXDB_OP_QUERY, NXDB_E_BUSY);
        EXPECT_EQ(writer.CreateSCGForHNFailover(5), -NXDB_E_BUSY);
    }
    // Neither failure, at the call itself or in a query under it, may leave a group row.
    EXPECT_EQ(scalar("SELECT count(*) FROM APP_ClientGroup"), 0);
}

} // namespace
