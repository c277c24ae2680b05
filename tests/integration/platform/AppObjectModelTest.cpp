// The application-manager object model on a fresh domain database: agents,
// instances, backup sets, subclients, their content and storage policies,
// the client lists and the helpers that configure an agent as a whole.
#include <functional>

#include <gtest/gtest.h>

#include "platform/appmodel/ApplicationId.h"
#include "platform/appmodel/ClientApplicationList.h"
#include "platform/appmodel/ClientProperties.h"
#include "platform/appmodel/ContentIndexEngine.h"
#include "platform/appmodel/NXAppModelNames.h"
#include "platform/appmodel/NXAppObjects.h"
#include "platform/appmodel/NXApplicationType.h"
#include "platform/appmodel/NXClient.h"
#include "platform/appmodel/NXGlobalParam.h"
#include "platform/appmodel/NxAppTypeProp.h"
#include "platform/base/NxFaultInjection.h"
#include "platform/db/DBResult.h"
#include "platform/db/DBtran.h"
#include "platform/security/NXPassword.h"
#include "tests/support/NXDomainRowsSupport.h"
#include "tests/support/NxStoredPassword.h"

namespace {

constexpr unsigned long kFS = 33;   // an application type with subclients
constexpr unsigned long kOther = 1; // another one

// Gives each test a database with a loaded domain key, clients 5 and 6, two application types and
// two storage policies. It also offers two helpers: configure builds an agent down to its default
// subclient, and snapshot turns the object model into text, so that two states can be compared as
// a whole.
class AppObjectModelTest : public NXDomainRowsTest {
protected:
    void SetUp() override
    {
        // The base comes first, since addClient and exec below need the database it prepares.
        NXDomainRowsTest::SetUp();
        // Secrets are written only in a stored form that decrypts under
        // the domain key.
        std::string error;
        ASSERT_EQ(NXPassword::CreateKeyFileIfMissing(m_dir + "/domain.key", error), NXPW_E_NONE) << error;
        ASSERT_EQ(NXPassword::LoadKeyFile(m_dir + "/domain.key", error), NXPW_E_NONE) << error;
        // Made after the key is loaded, so that it decrypts under this test's key. The writers of
        // secrets refuse any other non-empty text.
        m_stored = nxStoredPassword("stored-form");
        addClient(5, "web01");
        addClient(6, "web02");
        // Only type 33 gets property rows. Type 1 stays without them, so that the built-in
        // defaults can be tested. Of the two policies, 7 has auxCopyBehind 0 and 9 has 1, which
        // makes the status output differ when they are assigned.
        exec("INSERT INTO APP_StxType (type, name) VALUES (33, 'File System'), (1, 'Other');"
             "INSERT INTO APP_AppTypeProp (appTypeId, attrName, attrVal) VALUES "
             "(33, 'Has Subclients', '1'), (33, 'Default Instance Name', 'FS Instance'), "
             "(33, 'Default Backup Set Name', 'fsBackupSet'), (33, 'Default Content', '\\');"
             "INSERT INTO APP_ArchGroup (id, name, auxCopyBehind) VALUES (7, 'seven', 0), (9, 'nine', 1);");
    }

    void TearDown() override
    {
        // The key is held behind static calls and not in the fixture, so it would outlive the test
        // if it were not unloaded here.
        NXPassword::UnloadKey();
        NXDomainRowsTest::TearDown();
    }

    // A secret in stored form under the loaded key, filled in by SetUp.
    std::string m_stored;

    // Agent row and its default application id; the subclient id.
    unsigned long configure(unsigned long clientId, unsigned long appTypeId, DBtran* tran = nullptr)
    {
        // EXPECT is used throughout because googletest's ASSERT macros need a function that
        // returns void. A failure is recorded and the helper still returns, so later checks in the
        // calling test may fail as a consequence.
        NXApplicationType agent(clientId, appTypeId);
        EXPECT_EQ(agent.create(tran), 0);
        // NX_DEFAULT_INSTANCE_ID is a placeholder for "the agent's default instance". Creating the
        // application id replaces it with the id of a real instance row.
        ApplicationId appId(2, clientId, appTypeId, NX_DEFAULT_INSTANCE_ID, DefaultBackupSetName, DefaultSubclientName);
        EXPECT_EQ(appId.createApplicationId(tran), 0) << appId.getErrorString();
        unsigned long id = 0;
        EXPECT_EQ(appId.getAppId(id, tran), 0);
        return id;
    }

    // Every row of the object model, as text, for comparing states; `where`
    // names the agent's client and type as i.clientId and i.appTypeId.
    std::string snapshot(const std::string& where = "1")
    {
        // Each row becomes one line with its values separated by "|", and sorting by the first
        // column, the id, keeps the text stable between calls. The default condition "1" is true
        // for each row and so takes in the whole model.
        std::string out;
        // The first query gives the alias i to the agent table and the others give it to the
        // instance table. Both have clientId and appTypeId, so one condition fits all four
        // queries. The instance query leaves out ids up to 1.
        for (const char* sql :
             {"SELECT i.id, i.clientId, i.appTypeId, i.status FROM APP_STXName i WHERE ",
              "SELECT i.id, i.name, i.isDefault, i.dummy, i.deleted FROM APP_InstanceName i WHERE i.id > 1 AND ",
              "SELECT b.id, b.name, b.deleted, b.useArchiveBit FROM APP_BackupSetName b JOIN APP_InstanceName i "
              "ON i.id = b.instanceId WHERE ",
              "SELECT s.id, s.name, s.deleted, s.dataArchGroupId, s.oldDataArchGroupId FROM APP_Subclient s JOIN "
              "APP_BackupSetName b ON b.id = s.backupSetId JOIN APP_InstanceName i ON i.id = b.instanceId WHERE "})
            for (const auto& row : rows(std::string(sql) + where + " ORDER BY 1")) {
                for (const auto& value : row)
                    out += value + "|";
                out += "\n";
            }
        return out;
    }
};

TEST_F(AppObjectModelTest, ApplicationIdIsCreatedOnceWithTheAgentsDefaults)
{
    const unsigned long sc = configure(5, kFS);
    ApplicationId again(2, 5, kFS, NX_DEFAULT_INSTANCE_ID, DefaultBackupSetName, DefaultSubclientName);
    // The code for "exists" does not make the object useless: the getAppId call below still finds
    // the id that the first creation made.
    EXPECT_EQ(again.createApplicationId(nullptr), NX_APPID_EXISTS);
    unsigned long id = 0;
    ASSERT_EQ(again.getAppId(id, nullptr), 0);
    EXPECT_EQ(id, sc);

    // The default instance is the agent's own row, named by its application
    // type, never the reserved id.
    const NXAppIdInfo& info = again.getAppIdInfo();
    // The info is a reference into the object "again", filled in by the calls above. It now holds
    // the real instance id and the name that SetUp stored for type 33.
    EXPECT_NE(info.instanceId, NX_DEFAULT_INSTANCE_ID);
    EXPECT_EQ(info.instanceName, "FS Instance");
    ApplicationId byId(2, sc);
    ASSERT_EQ(byId.getApplicationId(nullptr), 0);
    EXPECT_EQ(byId.getAppIdInfo().clientId, 5u);
    EXPECT_EQ(byId.getAppIdInfo().appTypeId, kFS);
    EXPECT_EQ(byId.getAppIdInfo().backupSetName, DefaultBackupSetName);
    // An object built from the subclient id alone gives the same answer as one built from names,
    // once its row has been found.
    EXPECT_EQ(byId.createApplicationId(nullptr), NX_APPID_EXISTS);

    // The indexing subclient is never the default one.
    ApplicationId indexing(2, 5, kFS, info.instanceId, IndexingBackupSetName, IndexingSubclientName);
    // This one is placed in the same instance through its real id, so the default lookup below has
    // two subclients to choose from and must still return the first.
    ASSERT_EQ(indexing.createApplicationId(nullptr), 0);
    unsigned long defaultSc = 0;
    ClientApplicationList list;
    ASSERT_EQ(list.getDefaultSubclient(5, kFS, defaultSc, nullptr), 0);
    EXPECT_EQ(defaultSc, sc);

    // A named instance, found again by its name.
    ApplicationId named(2, 5, kFS, std::string("inst2"), "bs", "sc");
    ASSERT_EQ(named.createApplicationId(nullptr), 0);
    unsigned long instanceId = 0;
    ASSERT_EQ(InstanceByName::getInstanceId(5, kFS, "inst2", &instanceId, nullptr), 0);
    // The object learned the new instance's id while creating it, and the static lookup by name
    // must agree with it.
    EXPECT_EQ(instanceId, named.getAppIdInfo().instanceId);

    std::list<unsigned long> ids;
    std::list<std::string> names;
    ASSERT_EQ(list.getInstanceList(ids, names, 2, 5, kFS, nullptr, 1), 0);
    EXPECT_EQ(names, (std::list<std::string>{"FS Instance", "inst2"}));
    std::list<std::string> apps;
    ASSERT_EQ(list.getApplications(apps, 2, 5, kFS, NX_DEFAULT_INSTANCE_ID, 0, nullptr, false), 0);
    // The default instance holds the default subclient and the indexing one. The subclient of
    // "inst2" belongs to another instance and is not counted.
    EXPECT_EQ(apps.size(), 2u);
    ASSERT_EQ(list.getApplications(apps, 2, 5, kFS, instanceId, 0, nullptr, false), 0);
    // The entries are subclient ids written as text, so the number is converted before it is
    // compared.
    EXPECT_EQ(apps.back(), std::to_string(named.getAppIdInfo().subclientId));
    std::list<int> flags;
    ASSERT_EQ(list.getBackupSetList(ids, names, flags, 5, kFS, NX_DEFAULT_INSTANCE_ID, nullptr, 1), 0);
    // Names and flags are parallel lists: the flag at a position belongs to the name at that
    // position, so only the default backup set carries the default flag.
    EXPECT_EQ(names, (std::list<std::string>{DefaultBackupSetName, IndexingBackupSetName}));
    EXPECT_EQ(flags, (std::list<int>{NX_LIST_FLAG_DEFAULT, 0}));
}

// A getter of something never set answers 0x80001 and leaves its output.
TEST_F(AppObjectModelTest, NeverSetGivesNotSet)
{
    const unsigned long sc = configure(5, kFS);
    struct Case {
        const char* what;
        // Getters with different output types are brought to one signature: the value is turned
        // into text when the call returns 0, and otherwise the text passed in is kept.
        std::function<int(std::string&)> get;
    };
    const std::vector<Case> cases = {
        {"client property", [](std::string& v) { return ClientProperties(5).get("Nothing", v, nullptr); }},
        {"global parameter", [](std::string& v) { return NXGlobalParam().get("Nothing", v, nullptr); }},
        {"subclient setting",
         [sc](std::string& v) {
             int n = 0;
             int rc = Subclient(sc).getMaxNumberOfStreams(n, nullptr);
             v = rc == 0 ? std::to_string(n) : v;
             return rc;
         }},
        {"system state",
         [sc](std::string& v) {
             bool b = false;
             int rc = Win2KFsSubclientConfiguration(sc).getSystemState(b, nullptr);
             v = rc == 0 ? std::to_string(b) : v;
             return rc;
         }},
        {"agent property",
         [](std::string& v) {
             bool b = false;
             int rc = ApplicationTypeFS(5, kFS).getNewIndexIfFail(b, nullptr);
             v = rc == 0 ? std::to_string(b) : v;
             return rc;
         }},
        {"indexing V2 of the type",
         [](std::string& v) {
             int sp = 0;
             return NxAppTypeProp(kFS, nullptr).IndexingV2SupportInfo(v, sp);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A text that no getter would produce, so finding it again shows that no value was
        // delivered.
        std::string value = "untouched";
        EXPECT_EQ(c.get(value), NX_APPMODEL_NOT_SET);
        EXPECT_EQ(value, "untouched");
    }
    // Fixed flags and names of a type without rows have their defaults.
    bool dummy = true;
    std::string name;
    // Type 1 has no property rows, yet these two calls return 0 with a built-in value. The
    // indexing call above has no such default and answers "not set". The flag starts as true so
    // that false must have been written.
    NxAppTypeProp other(kOther, nullptr);
    EXPECT_EQ(other.IsDummyAppType(dummy), 0);
    EXPECT_FALSE(dummy);
    EXPECT_EQ(other.DefaultSubClientName(name), 0);
    EXPECT_EQ(name, DefaultSubclientName);
}

// A setter of an object with update is invisible until update and visible
// after it, to the object itself and to any other reader.
TEST_F(AppObjectModelTest, DeferredSettersTakeEffectAtUpdate)
{
    const unsigned long sc = configure(5, kFS);
    // Loaded only for the backup set and instance ids that the cases below capture.
    ApplicationId appId(2, sc);
    ASSERT_EQ(appId.getApplicationId(nullptr), 0);
    const unsigned long bs = appId.getAppIdInfo().backupSetId;
    const unsigned long inst = appId.getAppIdInfo().instanceId;
    struct Case {
        const char* what;
        // Each read returns text, so that flags, numbers and passwords can be compared in one
        // loop.
        std::function<std::string()> read; // by a fresh object
        std::string before, after;
    };
    // Builds a new Subclient for each read, so the value comes from the database and not from an
    // object that still holds a setter's pending value.
    auto subclient = [sc](auto fn) {
        Subclient s(sc);
        return fn(s);
    };
    const std::vector<Case> cases = {
        {"subclient dummy",
         [&] {
             return subclient([](Subclient& s) {
                 bool b = false;
                 s.isDummy(b, nullptr);
                 return std::to_string(b);
             });
         },
         "0", "1"},
        {"subclient streams",
         [&] {
             return subclient([](Subclient& s) {
                 // No stream count has been stored at first, so the getter leaves this -1 in
                 // place. After the update it reads 0, which shows that a stored 0 is different
                 // from "not set".
                 int n = -1;
                 s.getMaxNumberOfStreams(n, nullptr);
                 return std::to_string(n);
             });
         },
         "-1", "0"},
        {"subclient global filters",
         [&] {
             return subclient([](Subclient& s) {
                 bool b = true;
                 s.getUseHNSettingForGlobalFilters(b, nullptr);
                 return std::to_string(b);
             });
         },
         "1", "0"},
        {"backup set archive bit",
         [bs] {
             bool b = false;
             BackupSet(bs).getUseArchiveBit(b, nullptr);
             return std::to_string(b);
         },
         "1", "0"},
        {"instance password",
         [inst] {
             // The dash tells a getter that wrote an empty text from one that wrote nothing. A new
             // instance is expected to give the empty text.
             std::string p = "-";
             Instance(inst).getPassword(p, nullptr);
             return p;
         },
         "", m_stored},
        {"agent deleted",
         [] {
             bool b = false;
             NXApplicationType(5, kFS).isDeleted(b, nullptr);
             return std::to_string(b);
         },
         "0", "1"},
    };
    // The setters of the cases above, in the same order, each with its
    // object's update.
    const std::vector<std::function<int()>> updates = {
        [sc] {
            Subclient s(sc);
            s.setDummy(true);
            return s.update(nullptr);
        },
        [sc] {
            Subclient s(sc);
            s.setMaxNumberOfStreams(0);
            return s.update(nullptr);
        },
        [sc] {
            Subclient s(sc);
            s.setUseHNSettingForGlobalFilters(false, nullptr);
            return s.update(nullptr);
        },
        [bs] {
            BackupSet b(bs);
            b.setUseArchiveBit(false, nullptr);
            return b.update(nullptr);
        },
        [inst, this] {
            Instance i(inst);
            i.setPassword(m_stored);
            return i.update(nullptr);
        },
        [] {
            NXApplicationType a(5, kFS);
            // This marks the agent only in memory, and the row changes with the update that
            // follows. The case comes last because the cases before it work on the same agent's
            // tree.
            a.setDeleted(nullptr);
            return a.update(nullptr);
        },
    };
    // The two lists are paired by position. This check catches a missing entry but not a changed
    // order, so a new case needs its updater at the same index.
    ASSERT_EQ(cases.size(), updates.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        // Reading before and after each update also shows that an earlier update did not already
        // change the value of a later case.
        EXPECT_EQ(cases[i].read(), cases[i].before);
        EXPECT_EQ(updates[i](), 0);
        EXPECT_EQ(cases[i].read(), cases[i].after);
    }

    // The same object: a setter changes nothing until its update.
    Subclient s(sc);
    // By now the last case has marked the agent deleted. Its subclient row is still there, and it
    // can still be read and updated.
    bool hidden = true;
    ASSERT_EQ(s.isHidden(hidden, nullptr), 0);
    s.setHidden(true);
    // The getter reports the stored value and not the pending one, so it still says false after
    // setHidden(true). The query below confirms that the column holds 0.
    EXPECT_EQ(s.isHidden(hidden, nullptr), 0);
    EXPECT_FALSE(hidden);
    EXPECT_EQ(rows("SELECT hidden FROM APP_Subclient WHERE id = " + std::to_string(sc))[0][0], "0");
    ASSERT_EQ(s.update(nullptr), 0);
    EXPECT_EQ(s.isHidden(hidden, nullptr), 0);
    EXPECT_TRUE(hidden);
    // An object dropped without update writes nothing.
    {
        Subclient dropped(sc);
        dropped.setBackupLevel(4);
    }
    int level = -1;
    // The level is still 0 and not the 4 given to the dropped object, so its destructor does not
    // write pending values.
    EXPECT_EQ(Subclient(sc).getBackupLevel(level, nullptr), 0);
    EXPECT_EQ(level, 0);
}

TEST_F(AppObjectModelTest, UnknownIdsGiveNoRow)
{
    // Client 5 gets an agent and client 6 does not, although client 6 exists. The cases for client
    // 6 therefore fail for want of the agent, not of the client.
    configure(5, kFS);
    struct Case {
        const char* what;
        std::function<int()> call;
    };
    const std::vector<Case> cases = {
        {"instance", [] { return Instance(999).lookup(nullptr); }},
        {"backup set", [] { return BackupSet(999).lookup(nullptr); }},
        {"subclient",
         [] {
             bool b;
             return Subclient(999).isDummy(b, nullptr);
         }},
        {"subclient update",
         [] {
             Subclient s(999);
             // The setter has no way to report the unknown id, since it only records the value.
             // The missing row comes to light at update.
             s.setDummy(true);
             return s.update(nullptr);
         }},
        {"agent", [] { return NXApplicationType(6, kFS).lookup(nullptr); }},
        {"agent update",
         [] {
             NXApplicationType a(6, kFS);
             a.setDeleted(nullptr);
             return a.update(nullptr);
         }},
        {"application id by id", [] { return ApplicationId(2, 999).getApplicationId(nullptr); }},
        {"application id by names",
         [] {
             unsigned long id;
             return ApplicationId(2, 5, kFS, NX_DEFAULT_INSTANCE_ID, "none", "none").getAppId(id, nullptr);
         }},
        {"application id of an unknown instance",
         [] { return ApplicationId(2, 5, kFS, 999UL, "bs", "sc").createApplicationId(nullptr); }},
        {"create from an unknown subclient id", [] { return ApplicationId(2, 999).createApplicationId(nullptr); }},
        {"default subclient",
         [] {
             unsigned long id;
             return ClientApplicationList().getDefaultSubclient(6, kFS, id, nullptr);
         }},
        {"instance by name",
         [] {
             unsigned long id;
             return InstanceByName::getInstanceId(5, kFS, "none", &id, nullptr);
         }},
        {"storage policy",
         [] {
             // Here the subclient does exist. What is missing is storage policy 55, as SetUp adds
             // only 7 and 9.
             ApplicationId a(2, 5, kFS, NX_DEFAULT_INSTANCE_ID, DefaultBackupSetName, DefaultSubclientName);
             int status = 0;
             return a.setDataArchiveGroup(55, nullptr, nullptr, status);
         }},
        {"de-configure an unknown agent", [] { return App_InstallHelper::DeconfigApp(6, kFS, nullptr); }},
        {"undelete an unknown agent", [] { return App_InstallHelper::UndeleteAgent(6, kFS, 0, nullptr); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), NXDB_NO_ROW);
    }
    // Objects of parts that do not exist are null, with the reason kept.
    ApplicationId missing(2, 999);
    // A caller has to test these pointers before use. The null itself gives no reason, so the code
    // and the text are read from the object afterwards.
    EXPECT_EQ(missing.getSubclient(nullptr), nullptr);
    EXPECT_EQ(missing.getBackupSet(nullptr), nullptr);
    EXPECT_EQ(missing.getInstance(nullptr), nullptr);
    EXPECT_EQ(missing.getLastError(), NXDB_NO_ROW);
    EXPECT_STRNE(missing.getErrorString(), "");
}

// Everything the objects write belongs to the caller's transaction: none of
// them ends it, and its rollback removes it all.
TEST_F(AppObjectModelTest, RollbackRemovesWhatTheObjectsWrote)
{
    // Taken before the first write, so it is the state the rollback has to bring back.
    const std::string before = snapshot();
    // The snapshot does not read these three tables. Their rows are counted separately, because
    // the calls below write subclient settings, content and agent properties as well.
    const long long extraRows =
        scalar("SELECT (SELECT count(*) FROM APP_SubclientProp) + (SELECT count(*) FROM APP_SubclientContent) + "
               "(SELECT count(*) FROM APP_AgentProp)");
    DBtran tran;
    tran.setHint(DB_HINT_WRITE);
    ASSERT_EQ(tran.startTran(), 0);
    const unsigned long sc = configure(5, kFS, &tran);
    // A second object takes over from here, starting from the id alone. It must be given the same
    // transaction, because the rows it needs are not committed yet.
    ApplicationId appId(2, sc);
    int status = 0;
    EXPECT_EQ(appId.setDataArchiveGroup(7, &tran, nullptr, status), 0);
    Subclient* subclient = appId.getSubclient(&tran);
    ASSERT_NE(subclient, nullptr);
    subclient->setMaxNumberOfStreams(3);
    EXPECT_EQ(subclient->update(&tran), 0);
    BackupContent content;
    content.addToContent("/data");
    EXPECT_EQ(subclient->addToFiles(content, &tran, nullptr), 0);
    EXPECT_EQ(ApplicationTypeFS(5, kFS).setNewIndexIfFail(true, &tran), 0);
    int count = 0;
    // The two helpers run many statements each, so they are the likeliest to open or end a
    // transaction of their own. The caller's must still be open after both.
    EXPECT_EQ(App_InstallHelper::ConfigInstance(5, kFS, count, 9, &tran), 0);
    EXPECT_EQ(App_InstallHelper::DeconfigApp(5, kFS, &tran), 0);
    EXPECT_TRUE(tran.isOpen());
    // The subclient is still found after DeconfigApp, because de-configuring marks rows deleted
    // and does not remove them.
    EXPECT_EQ(ApplicationId(2, sc).getApplicationId(&tran), 0) << "the writes are seen in the transaction";
    ASSERT_EQ(tran.rollbackTran(), 0);
    EXPECT_EQ(ApplicationId(2, sc).getApplicationId(nullptr), NXDB_NO_ROW);
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(scalar("SELECT (SELECT count(*) FROM APP_SubclientProp) + (SELECT count(*) FROM APP_SubclientContent) "
                     "+ (SELECT count(*) FROM APP_AgentProp)"),
              extraRows);
}

// Deleting an agent marks its tree deleted with it; undeleting brings back
// exactly that and touches no other agent or client.
TEST_F(AppObjectModelTest, SoftDeleteThenUndeleteRestoresOneAgentsTree)
{
    const unsigned long sc = configure(5, kFS);
    // The two neighbours differ from the agent under test in one respect each: one has the same
    // type on another client, the other another type on the same client. A condition that forgets
    // either column would change them.
    configure(6, kFS);
    configure(5, kOther);
    ApplicationId named(2, 5, kFS, std::string("inst2"), "bs2", "sc2");
    ASSERT_EQ(named.createApplicationId(nullptr), 0);
    ApplicationId gone(2, 5, kFS, NX_DEFAULT_INSTANCE_ID, DefaultBackupSetName, "gone");
    ASSERT_EQ(gone.createApplicationId(nullptr), 0);
    // Marked deleted on its own before the agent is deleted. Undeleting must tell this row from
    // those that were marked together with the agent, and leave it deleted.
    exec("UPDATE APP_Subclient SET deleted = 1 WHERE id = " + std::to_string(gone.getAppIdInfo().subclientId));
    int status = -1;
    ASSERT_EQ(ApplicationId(2, sc).setDataArchiveGroup(7, nullptr, nullptr, status), 0);
    // Policy 7 was inserted with auxCopyBehind 0, so there is nothing to report in the status.
    EXPECT_EQ(status, 0);

    // The first text holds the whole model and is compared after the agent is restored. The second
    // leaves out the agent under test and must be the same after each step.
    const std::string live = snapshot();
    const std::string others = snapshot("NOT (i.clientId = 5 AND i.appTypeId = 33)");

    NXApplicationType agent(5, kFS);
    // Two parts are needed: deleteAll deals with the tree below the agent, while setDeleted with
    // update marks the agent's own row.
    ASSERT_EQ(agent.deleteAll(nullptr, 3), 0);
    ASSERT_EQ(agent.setDeleted(nullptr), 0);
    ASSERT_EQ(agent.update(nullptr), 0);
    EXPECT_EQ(scalar("SELECT count(*) FROM APP_Subclient s JOIN APP_BackupSetName b ON b.id = s.backupSetId JOIN "
                     "APP_InstanceName i ON i.id = b.instanceId WHERE i.clientId = 5 AND i.appTypeId = 33 AND "
                     "s.deleted = 0"),
              0);
    // The storage policy is kept as the old one, for a re-added agent.
    Subclient deleted(sc);
    unsigned long data = 0, old = 0;
    ASSERT_EQ(deleted.getDataArchiveGroup(data, nullptr), 0);
    ASSERT_EQ(deleted.getOldDataArchiveGroup(old, nullptr), 0);
    // The policy has moved: the current column now says "none" and the old column holds the 7 that
    // was assigned above.
    EXPECT_EQ(data, NX_NO_STORAGE_POLICY_ID);
    EXPECT_EQ(old, 7u);
    std::list<unsigned long> ids;
    std::list<std::string> names;
    ASSERT_EQ(ClientApplicationList().getInstanceList(ids, names, 2, 5, kFS, nullptr, 1), 0);
    EXPECT_TRUE(ids.empty());
    EXPECT_EQ(snapshot("NOT (i.clientId = 5 AND i.appTypeId = 33)"), others);

    NXApplicationType back(5, kFS);
    // The same two parts as for deleting: undelete brings back the tree, and setUnDeleted with
    // update restores the agent's own row.
    ASSERT_EQ(back.undelete(nullptr), 0);
    ASSERT_EQ(back.setUnDeleted(nullptr), 0);
    ASSERT_EQ(back.update(nullptr), 0);
    // Back as it was, except the storage policies kept as old ones; the
    // subclient deleted on its own stays deleted.
    exec("UPDATE APP_Subclient SET dataArchGroupId = oldDataArchGroupId, oldDataArchGroupId = 1 WHERE id = " +
         std::to_string(sc));
    // Undeleting leaves policy 7 in the old column, so the statement above moves it back by hand.
    // Without that step the texts would differ in these two columns of the default subclient.
    EXPECT_EQ(snapshot(), live);

    // The helpers do the same in one call each.
    ASSERT_EQ(App_InstallHelper::DeconfigApp(5, kFS, nullptr), 0);
    // It still returns 0 although DeconfigApp has just run. The second call finds no non-default
    // instance left to de-configure and answers NXDB_NO_ROW.
    ASSERT_EQ(App_InstallHelper::DeconfigNonDefaultInstancesIfconfigured(5, kFS, nullptr), 0);
    EXPECT_EQ(App_InstallHelper::DeconfigNonDefaultInstancesIfconfigured(5, kFS, nullptr), NXDB_NO_ROW);
    ASSERT_EQ(App_InstallHelper::UndeleteAgent(5, kFS, 0, nullptr), 0);
    exec("UPDATE APP_Subclient SET dataArchGroupId = oldDataArchGroupId, oldDataArchGroupId = 1 WHERE id = " +
         std::to_string(sc));
    EXPECT_EQ(snapshot(), live);

    // A hard delete removes the agent's rows and nothing else.
    BackupContent content;
    content.addToContent("/data");
    // The hard delete needs a content row to remove, otherwise the count of 0 below would prove
    // nothing.
    ASSERT_EQ(Subclient(sc).addToFiles(content, nullptr, nullptr), 0);
    ASSERT_EQ(NXApplicationType(5, kFS).remove(nullptr), 0);
    EXPECT_EQ(snapshot("i.clientId = 5 AND i.appTypeId = 33"), "");
    EXPECT_EQ(scalar("SELECT count(*) FROM APP_SubclientContent"), 0);
    EXPECT_EQ(snapshot("NOT (i.clientId = 5 AND i.appTypeId = 33)"), others);
}

TEST_F(AppObjectModelTest, StoragePoliciesAndInstanceConfiguration)
{
    const unsigned long sc = configure(5, kFS);
    ApplicationId appId(2, sc);
    int status = -1;
    ASSERT_EQ(appId.setIndexArchiveGroup(9, nullptr, nullptr, status), 0);
    // Policy 9 was inserted with auxCopyBehind 1. The assignment still succeeds with 0, and the
    // condition is reported only through the status output.
    EXPECT_EQ(status, NX_ARCHGROUP_AUX_COPY_BEHIND);
    unsigned long index = 0;
    ASSERT_EQ(appId.getIndexArchiveGroup(index, nullptr), 0);
    EXPECT_EQ(index, 9u);

    // A new instance's default subclient gets the given policy where it has none.
    ApplicationId named(2, 5, kFS, std::string("inst2"), "other", "other");
    ASSERT_EQ(named.createApplicationId(nullptr), 0);
    int count = 0;
    ASSERT_EQ(App_InstallHelper::ConfigInstance(5, kFS, count, 7, nullptr), 0);
    // The two are the default instance and "inst2". The count covers instances that already
    // existed, not just new ones.
    EXPECT_EQ(count, 2);
    unsigned long instanceId = 0;
    ASSERT_EQ(InstanceByName::getInstanceId(5, kFS, "inst2", &instanceId, nullptr), 0);
    // "fsBackupSet" is the default backup set name that SetUp stored for type 33. "inst2" was
    // created with only the set "other", so finding this one with its default subclient shows that
    // ConfigInstance made them.
    ApplicationId made(2, 5, kFS, instanceId, "fsBackupSet", DefaultSubclientName);
    unsigned long data = 0;
    ASSERT_EQ(made.getDataArchiveGroup(data, nullptr), 0);
    EXPECT_EQ(data, 7u);
    // A policy already set stays.
    ASSERT_EQ(App_InstallHelper::ConfigInstance(5, kFS, count, 9, nullptr), 0);
    // The second run offered policy 9. Reading 7 again shows that ConfigInstance can be repeated
    // without overwriting an earlier choice.
    ASSERT_EQ(made.getDataArchiveGroup(data, nullptr), 0);
    EXPECT_EQ(data, 7u);
}

TEST_F(AppObjectModelTest, ContentFiltersAndPasswordsInStoredForm)
{
    const unsigned long sc = configure(5, kFS);
    std::string content;
    ASSERT_EQ(NXGlobalParam().getDirDelimiter(kFS, content, nullptr), 0);
    // One backslash once the escape is read, the same text that SetUp stores as the default
    // content of type 33.
    EXPECT_EQ(content, "\\");
    BackupContent files;
    files.addToContent("/a");
    files.addToContent("/b");
    int added = 0;
    Subclient subclient(sc);
    // The last output counts paths newly added and not paths given: 2 for the first call and 0
    // when the same two are sent again.
    ASSERT_EQ(subclient.addToFiles(files, nullptr, &added), 0);
    EXPECT_EQ(added, 2);
    ASSERT_EQ(subclient.addToFiles(files, nullptr, &added), 0);
    EXPECT_EQ(added, 0) << "a path already there is kept once";

    SubclientConf conf(sc);
    // The calls below pass what to add and then what to remove. The empty content fills whichever
    // side is not wanted.
    BackupContent filter, none;
    filter.addToContent("/%Image%");
    ASSERT_EQ(conf.updateFilters(1, filter, none, nullptr), 0);
    // The list still holds the filter once after this call, so applying the defaults does not
    // double an entry that is already there.
    ASSERT_EQ(conf.setImageArchivingOEMDefaultsFromKEL(nullptr), 0);
    std::list<std::string> paths;
    ASSERT_EQ(conf.getFilters(paths, nullptr), 0);
    EXPECT_EQ(paths, (std::list<std::string>{"/%Image%"}));
    ASSERT_EQ(conf.updateFilters(1, none, filter, nullptr), 0);
    ASSERT_EQ(conf.getFilters(paths, nullptr), 0);
    EXPECT_TRUE(paths.empty());
    // The first argument is 1 in the accepted calls. A 2 is refused as misuse, before any question
    // of which filters exist.
    EXPECT_EQ(conf.updateFilters(2, filter, none, nullptr), NXDB_E_MISUSE);
    bool systemState = true;
    // On a subclient that is merely configured this getter answers "not set". Here it returns 0
    // with false, so one of the calls since then has stored the setting.
    ASSERT_EQ(Win2KFsSubclientConfiguration(sc).getSystemState(systemState, nullptr), 0);
    EXPECT_FALSE(systemState);
    ASSERT_EQ(subclient.getPaths(NX_CONTENT_FILE, paths, nullptr), 0);
    // Filters and content are kept apart: the paths come back unchanged after a filter was added
    // and removed on the same subclient.
    EXPECT_EQ(paths, (std::list<std::string>{"/a", "/b"}));

    // An instance password is kept and handed back in its stored form; a
    // plain text is refused.
    ApplicationId appId(2, sc);
    Instance* instance = appId.getInstance(nullptr);
    ASSERT_NE(instance, nullptr);
    instance->setPassword("plain-secret");
    // The setter itself reports nothing, so the refusal comes from update. The object stays
    // usable, and the next setter call replaces the refused value.
    EXPECT_EQ(instance->update(nullptr), NX_APPMODEL_E_SCRAMBLE);
    instance->setPassword(m_stored);
    ASSERT_EQ(instance->update(nullptr), 0);
    std::string stored;
    ASSERT_EQ(Instance(appId.getAppIdInfo().instanceId).getPassword(stored, nullptr), 0);
    EXPECT_EQ(stored, m_stored);

    // So is the Hubnode's patch-directory password: a plain text is not
    // written, the stored form and the empty text are.
    NXGlobalParam params;
    EXPECT_EQ(params.setHubnodePatchDirectoryPassword("plain-secret", nullptr), NX_GLOBAL_PARAM_NOT_STORED_FORM);
    // The variable still holds the instance's password from above, so the empty text must come
    // from this getter. A password never written gives 0 and an empty text, not the "not set"
    // code.
    ASSERT_EQ(params.getHubnodePatchDirectoryPassword(stored, nullptr), 0);
    EXPECT_EQ(stored, "");
    // The order matters: the stored form goes first, so that the second round shows the empty text
    // replacing a real value.
    for (const std::string& password : {m_stored, std::string()}) {
        ASSERT_EQ(params.setHubnodePatchDirectoryPassword(password, nullptr), 0);
        ASSERT_EQ(params.getHubnodePatchDirectoryPassword(stored, nullptr), 0);
        EXPECT_EQ(stored, password);
    }
}

// Every writer of a secret column or property, called directly, takes the
// empty text and a stored form that decrypts here, and refuses plain text
// and a stored form of another key, writing nothing.
TEST_F(AppObjectModelTest, WritersOfSecretsTakeOnlyAStoredFormThatDecryptsHere)
{
    const unsigned long sc = configure(5, kFS);
    ApplicationId appId(2, sc);
    // The object starts from the subclient id alone. It has to read its row before getAppIdInfo
    // can give the instance id used below.
    ASSERT_NE(appId.getInstance(nullptr), nullptr);
    const unsigned long instanceId = appId.getAppIdInfo().instanceId;
    std::string foreign = m_stored;
    // Replaces one character in the middle with a different one: an 'A' becomes 'B' and anything
    // else becomes 'A'. The text is sure to differ from m_stored while its length stays the same.
    foreign[foreign.size() / 2] = foreign[foreign.size() / 2] == 'A' ? 'B' : 'A';

    // Each writer, and the query of the value it keeps.
    struct Writer {
        const char* what;
        std::function<int(const std::string&)> write;
        // The value is read with plain SQL and not through the class's getter, so the check sees
        // exactly what is in the table.
        std::string kept;
    };
    const std::vector<Writer> writers = {
        {"instance password",
         [&](const std::string& v) {
             // A password on an instance is written only by update, so its result is the one the
             // writer returns. The other writers store the value in a single call.
             Instance i(instanceId);
             i.setPassword(v);
             return i.update(nullptr);
         },
         "SELECT password FROM APP_InstanceName WHERE id = " + std::to_string(instanceId)},
        {"resource-management credentials",
         [&](const std::string& v) { return InstanceTypeSRMAgent(instanceId).setXMLpropsScrambled(v, nullptr); },
         "SELECT xmlPropsScrambled FROM APP_InstanceName WHERE id = " + std::to_string(instanceId)},
        {"directory-service account password",
         [](const std::string& v) { return ApplicationTypeGranAD(5, kFS).setADUserPassword(v, nullptr); },
         "SELECT attrVal FROM APP_AgentProp WHERE attrName = 'Agent Account Password'"},
        {"SQL account password",
         [](const std::string& v) { return ApplicationTypeMSSQL(5, kFS).setMSSQLUserPassword(v, nullptr); },
         "SELECT attrVal FROM APP_AgentProp WHERE attrName = 'SQL User Password'"},
        {"remote SQL account password",
         [](const std::string& v) {
             return ApplicationTypeSharePointV2Doc(5, kFS).setRemoteSQLSrvUserPassword(v, nullptr);
         },
         "SELECT attrVal FROM APP_AgentProp WHERE attrName = 'Remote SQL Server User Password'"},
        {"document database access value",
         [](const std::string& v) { return ClientProperties(5).setMongoDBAccess(v, nullptr); },
         "SELECT attrVal FROM APP_ClientProp WHERE clientId = 5 AND attrName = 'Document Database Access'"},
        {"job results account password",
         [](const std::string& v) { return ClientProperties(5).setJobResultsDirUserPassword(v, nullptr); },
         "SELECT attrVal FROM APP_ClientProp WHERE clientId = 5 AND attrName = 'Job Results Dir User Password'"},
        {"patch directory password",
         [](const std::string& v) { return NXGlobalParam().setHubnodePatchDirectoryPassword(v, nullptr); },
         "SELECT value FROM APP_GlobalParam WHERE name = 'Patch Directory Password'"},
    };
    for (const Writer& writer : writers) {
        SCOPED_TRACE(writer.what);
        // A good value is written first, so that a refused write has something to damage. Clearing
        // the column would show just as overwriting it would.
        ASSERT_EQ(writer.write(m_stored), 0);
        EXPECT_EQ(text(writer.kept), m_stored);
        for (const std::string& refused : {std::string("plain-secret"), foreign, std::string("{NXPW3}")}) {
            // Only "not 0" is checked because the classes have their own codes: an instance
            // answers NX_APPMODEL_E_SCRAMBLE and the patch directory password
            // NX_GLOBAL_PARAM_NOT_STORED_FORM.
            EXPECT_NE(writer.write(refused), 0) << refused;
            EXPECT_EQ(text(writer.kept), m_stored) << "nothing written for " << refused;
        }
        // Comes last in the round because it replaces the stored value that the checks above rely
        // on.
        ASSERT_EQ(writer.write(""), 0) << "the empty text is no secret";
    }

    // The client's password is a checked member of its record.
    NXClient client(5);
    // Unlike the instance's setter, this one checks at once and answers with a bool, so a caller
    // has to look at the result. No update is involved.
    EXPECT_TRUE(client.setPassword(m_stored));
    EXPECT_TRUE(client.setPassword(""));
    EXPECT_FALSE(client.setPassword("plain-secret"));
    EXPECT_FALSE(client.setPassword(foreign));
}

// Each class's database calls fail with the code armed under its name.
TEST_F(AppObjectModelTest, FaultInjectionOnEachClass)
{
    // Runs before anything is armed, because it goes through several of the classes that are made
    // to fail below.
    const unsigned long sc = configure(5, kFS);
    struct Case {
        const char* operation;
        std::function<int()> call;
    };
    const std::vector<Case> cases = {
        {NXAM_OP_INSTANCE, [] { return Instance(2).lookup(nullptr); }},
        {NXAM_OP_BACKUP_SET, [] { return BackupSet(1).lookup(nullptr); }},
        {NXAM_OP_SUBCLIENT, [sc] { return Subclient(sc).lookup(nullptr); }},
        {NXAM_OP_SUBCLIENT_CONF, [sc] { return Win2KFsSubclientConfiguration(sc).setSystemState(true, nullptr); }},
        {NXAM_OP_INSTANCE_BY_NAME,
         [] {
             unsigned long id;
             return InstanceByName::getInstanceId(5, kFS, "FS Instance", &id, nullptr);
         }},
        {NXAM_OP_APPLICATION_TYPE, [] { return NXApplicationType(5, kFS).lookup(nullptr); }},
        {NXAM_OP_APPLICATION_ID, [sc] { return ApplicationId(2, sc).getApplicationId(nullptr); }},
        {NXAM_OP_CLIENT_APP_LIST,
         [] {
             unsigned long id;
             return ClientApplicationList().getDefaultSubclient(5, kFS, id, nullptr);
         }},
        {NXAM_OP_INSTALL_HELPER, [] { return App_InstallHelper::DeconfigApp(5, kFS, nullptr); }},
        {NXAM_OP_APPTYPE_PROP,
         [] {
             bool b;
             return NxAppTypeProp(kFS, nullptr).HasSubClientsFlag(b);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        // The arm lasts for one round, so a single operation is armed at a time and the checks
        // after the loop run without a fault.
        NxFaultInjection::ScopedArm arm(c.operation, NXDB_E_BUSY);
        EXPECT_EQ(c.call(), NXDB_E_BUSY);
    }
    // Nothing was changed by the refused calls.
    bool deleted = true;
    // The de-configure case would have marked this agent deleted if any of it had run. The flag
    // starts as true, so the false must have been read from the row.
    ASSERT_EQ(NXApplicationType(5, kFS).isDeleted(deleted, nullptr), 0);
    EXPECT_FALSE(deleted);
}

} // namespace
