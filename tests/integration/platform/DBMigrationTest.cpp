// Numbered schema and seed files, applied in order once each.
#include <fstream>

#include "tests/support/NXDBTestSupport.h"

namespace {

namespace fs = std::filesystem;

// Exercises opening a database from folders of numbered SQL files: which files count as steps,
// what lands in user_version, and how a bad step or a bad set of files is reported. The fixture
// provides schema and seed folders, with m_fresh naming a database file of its own beside the base
// fixture's. A test writes files, calls open(), and reads the result through freshScalar() or a
// raw SQLite handle; opening the same file again shows what a later start would apply.
class DBMigrationTest : public NXDBTest {
protected:
    void SetUp() override
    {
        NXDBTest::SetUp();
        m_schema = m_dir + "/schema";
        m_seed = m_dir + "/seed";
        fs::create_directories(m_schema);
        fs::create_directories(m_seed);
        m_fresh.path = m_dir + "/fresh.db";
        m_fresh.schemaDir = m_schema;
        m_fresh.seedDir = m_seed;
        m_fresh.synchronousFull = false;
    }

    void write(const std::string& dir, const std::string& name, const std::string& sql)
    {
        std::ofstream(dir + "/" + name) << sql;
    }

    int open(std::string* error = nullptr) { return NXDBOpenDomainDatabase(m_fresh, error); }

    long long freshScalar(const std::string& sql)
    {
        // scalar() is pointed at the fresh file by swapping the path for one call. It must be put
        // back, because a later check compares m_options.path with the process's current database.
        NXDBOpenOptions saved = m_options;
        m_options.path = m_fresh.path;
        long long v = scalar(sql);
        m_options = saved;
        return v;
    }

    std::string m_schema, m_seed;
    NXDBOpenOptions m_fresh;
};

TEST_F(DBMigrationTest, DomainSchemaIsAppliedAndTheFileIsPrivate)
{
    EXPECT_GE(scalar("PRAGMA user_version"), 1);
    EXPECT_EQ(text("PRAGMA journal_mode"), "wal");
    // Masking with all drops the special bits; the rest must be exactly 0600, so a single group or
    // other bit fails the test.
    EXPECT_EQ(fs::status(m_options.path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(DBMigrationTest, StepsRunInOrderOnceEachWithTheirSeedRows)
{
    // Step 2 is written before step 1. Run in that order, the ALTER would fail because t does not
    // exist yet.
    write(m_schema, "0002_items.sql", "ALTER TABLE t ADD COLUMN note TEXT;");
    write(m_schema, "0001_base.sql", "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT);");
    write(m_seed, "0001_base.sql", "INSERT INTO t (name) VALUES ('seeded');");
    write(m_schema, "README.txt", "not a step");
    // The .sql ending alone does not make a step. Run as SQL, this text would be a syntax error
    // and open() would fail.
    write(m_schema, "notes.sql", "not a step either");
    std::string error;
    ASSERT_EQ(open(&error), NXDB_OK) << error;
    EXPECT_EQ(freshScalar("PRAGMA user_version"), 2);
    EXPECT_EQ(freshScalar("SELECT count(*) FROM t WHERE name = 'seeded' AND note IS NULL"), 1);

    // Opening again applies nothing twice; a new step is applied alone.
    write(m_seed, "0003_more.sql", "INSERT INTO t (name, note) VALUES ('more', 'x');");
    // Step 3 exists only as a seed file and still moves the version from 2 to 3. Were step 1 run
    // again, its CREATE TABLE would fail on the existing t.
    ASSERT_EQ(open(&error), NXDB_OK) << error;
    EXPECT_EQ(freshScalar("PRAGMA user_version"), 3);
    EXPECT_EQ(freshScalar("SELECT count(*) FROM t"), 2);
}

TEST_F(DBMigrationTest, FailedStepIsRolledBackAndEarlierStepsStay)
{
    write(m_schema, "0001_base.sql", "CREATE TABLE t (id INTEGER);");
    // The first statement succeeds before the second fails, so the rollback has a table to undo.
    write(m_schema, "0002_broken.sql", "CREATE TABLE u (id INTEGER); INSERT INTO nowhere VALUES (1);");
    std::string error;
    EXPECT_EQ(open(&error), NXDB_E_SCHEMA);
    EXPECT_NE(error.find("0002_broken.sql"), std::string::npos) << error;
    EXPECT_EQ(freshScalar("PRAGMA user_version"), 1);
    EXPECT_EQ(freshScalar("SELECT count(*) FROM sqlite_master WHERE name = 'u'"), 0);
    // The domain database opened before stays the process's database.
    EXPECT_EQ(NXDBDatabase::current()->options().path, m_options.path);
}

TEST_F(DBMigrationTest, RefusedSetsOfFiles)
{
    // The cases share one fixture and run in order, so each starts from what the one before left
    // behind. The version 9 set by the second case is still in the fresh file during the last two,
    // where the complaint about the folder is expected instead.
    struct Case {
        const char* why;
        std::function<void()> prepare;
        std::string says;
    } cases[] = {
        {"two files with one number",
         [&] {
             // 0001 and 1 parse to the same number, so leading zeros do not tell steps apart.
             write(m_schema, "0001_a.sql", "SELECT 1;");
             write(m_schema, "1_b.sql", "SELECT 1;");
         },
         "two files with number 1"},
        {"a database newer than the files",
         [&] {
             fs::remove_all(m_schema);
             fs::create_directories(m_schema);
             write(m_schema, "0001_a.sql", "SELECT 1;");
             sqlite3* db = nullptr;
             sqlite3_open(m_fresh.path.c_str(), &db);
             sqlite3_exec(db, "PRAGMA user_version = 9", nullptr, nullptr, nullptr);
             sqlite3_close(db);
         },
         "schema version 9, newer than this program knows (1)"},
        {"a folder without schema files",
         [&] {
             fs::remove_all(m_schema);
             fs::create_directories(m_schema);
             write(m_schema, "notes.sql", "not a step");
         },
         m_schema + " holds no schema files"},
        {"a missing folder", [&] { m_fresh.schemaDir = m_dir + "/missing"; }, "cannot read " + m_dir + "/missing"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.why);
        c.prepare();
        std::string error;
        EXPECT_EQ(open(&error), NXDB_E_SCHEMA);
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}

// The domain's own steps up to (and without) step `before`, with their seed
// files, copied to the test's folders.
void copyDomainStepsBefore(const std::string& schema, const std::string& seed, long long before)
{
    for (const auto& [from, to] : {std::pair<std::string, std::string>{NX_SOURCE_DIR "/platform/db/schema", schema},
                                   {NX_SOURCE_DIR "/data/seed", seed}})
        for (const auto& file : fs::directory_iterator(from)) {
            const std::string name = file.path().filename().string();
            // stoll reads the leading digits and stops at the first other character, so a name
            // starting with 0299_ gives 299. It throws when there are none, hence the extension
            // test comes first and the .sql files here must start with a number.
            if (file.path().extension() == ".sql" && std::stoll(name) < before)
                fs::copy_file(file.path(), to + "/" + name);
        }
}

TEST_F(DBMigrationTest, SharePointItemsStoredAsPathsBecomeItemEntriesAndPathsStay)
{
    constexpr long long kItemStep = 300;
    copyDomainStepsBefore(m_schema, m_seed, kItemStep);
    std::string error;
    ASSERT_EQ(open(&error), NXDB_OK) << error;
    const std::string item = "<EVGui_SharePointItem relativePath=\"\\MB\" objectType=\"1\" contentPath=\"\\MB\"/>";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(m_fresh.path.c_str(), &db), SQLITE_OK);
    // Subclients of one backup set need names of their own.
    const std::string rows = "INSERT INTO APP_Subclient (id, backupSetId, name) VALUES (71, 1, 'items-a'), "
                             "(72, 1, 'items-b');"
                             "INSERT INTO APP_SubclientContent (subclientId, kind, path) VALUES "
                             "(71, 1, '" +
                             item + "'), (71, 1, '\\MB'), (71, 2, '\\MB\\tmp'), (72, 1, '" + item + "');";
    EXPECT_EQ(sqlite3_exec(db, rows.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    // Before the step, kind 21 is refused.
    EXPECT_NE(sqlite3_exec(db, "INSERT INTO APP_SubclientContent (subclientId, kind, path) VALUES (72, 21, 'x')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);

    // Only the schema files from 300 on are added. The earlier ones stay in the folder, and the
    // version recorded in the database keeps them from running again.
    for (const auto& file : fs::directory_iterator(NX_SOURCE_DIR "/platform/db/schema"))
        if (file.path().extension() == ".sql" && std::stoll(file.path().filename().string()) >= kItemStep)
            fs::copy_file(file.path(), m_schema + "/" + file.path().filename().string());
    ASSERT_EQ(open(&error), NXDB_OK) << error;
    // The item text was stored once for subclient 71 and once for 72, giving two rows of kind 21.
    // The plain path \MB keeps kind 1, \MB\tmp keeps kind 2, and the total of four shows that no
    // row was lost or doubled.
    EXPECT_EQ(freshScalar("SELECT count(*) FROM APP_SubclientContent WHERE kind = 21 AND path = '" + item + "'"), 2);
    EXPECT_EQ(freshScalar("SELECT count(*) FROM APP_SubclientContent WHERE kind = 1"), 1);
    EXPECT_EQ(freshScalar("SELECT count(*) FROM APP_SubclientContent WHERE kind = 2"), 1);
    EXPECT_EQ(freshScalar("SELECT count(*) FROM APP_SubclientContent"), 4);
    // A row of another kind is still refused.
    ASSERT_EQ(sqlite3_open(m_fresh.path.c_str(), &db), SQLITE_OK);
    EXPECT_NE(sqlite3_exec(db, "INSERT INTO APP_SubclientContent (subclientId, kind, path) VALUES (72, 4, 'x')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
}

TEST_F(DBMigrationTest, DatabaseThatCannotBeCreatedIsAClearError)
{
    m_fresh.path = m_dir + "/no/such/folder/db";
    std::string error;
    EXPECT_EQ(open(&error), NXDB_E_OPEN);
    EXPECT_NE(error.find("no/such/folder"), std::string::npos);
}

TEST(DBNoDatabase, WorkWithoutADatabaseIsAClearError)
{
    // This test has no fixture, so it closes whatever database an earlier test in the process may
    // have left open.
    NXDBCloseDomainDatabase();
    DBtran tran(false);
    EXPECT_EQ(tran.startTran(), NXDB_E_NO_DATABASE);
    NX_TestItem item(nullptr);
    EXPECT_EQ(getOneRow(&item), NXDB_E_NO_DATABASE);
    EXPECT_STREQ(item.getErrorStr(NXDB_E_NO_DATABASE), "No domain database is open");
}

} // namespace
