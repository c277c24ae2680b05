// The write-ahead log is copied back into the database by the checkpointer's
// own thread, and stays bounded however the commits come.
#include "platform/db/DBSqliteCheckpointer.h"

#include "support/NxWaitFor.h"
#include "unit/platform/PlatformTestDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace {

void exec(sqlite3* db, const std::string& sql)
{
    char* message = nullptr;
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
}

// The database lies in memory where the system has a memory file system:
// a pass of the checkpointer then waits for no disk, whose speed (shared
// with whatever else the machine writes) would decide how much is committed
// during one pass, and so how far the log outgrows its threshold.
std::filesystem::path databaseBase()
{
    std::error_code ec;
    return std::filesystem::is_directory("/dev/shm", ec) ? std::filesystem::path("/dev/shm")
                                                         : std::filesystem::temp_directory_path();
}

class DBSqliteCheckpointerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
        exec(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;"
                 "CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)");
    }
    void TearDown() override { sqlite3_close_v2(db); }

    // One commit of a row of about a page.
    void commitRow(int n) { exec(db, "INSERT INTO t (v) VALUES (printf('%.4000c', 'x')) -- " + std::to_string(n)); }

    std::uintmax_t walSize() const { return std::filesystem::file_size(path + "-wal"); }

    PlatformTestDir dir{databaseBase()};
    std::string path = dir.file("domain.db");
    sqlite3* db = nullptr;
};

TEST_F(DBSqliteCheckpointerTest, NothingRunsBelowTheThreshold)
{
    DBSqliteCheckpointer checkpointer(path, 50);
    checkpointer.watch(db);
    for (int n = 0; n < 10; ++n)
        commitRow(n);
    // The commits wake the thread themselves: none of them did.
    EXPECT_FALSE(checkpointer.woken());
    EXPECT_EQ(checkpointer.checkpointsRun(), 0);
    // The log holds every commit: nothing was copied back.
    EXPECT_GE(walSize(), 10u * 4096u);
}

TEST_F(DBSqliteCheckpointerTest, ThreadAloneCopiesTheLogPastTheThreshold)
{
    // Past the threshold but short of twice it, so the committing connection
    // never checkpoints itself: whatever is copied, the thread copied.
    constexpr int kThreshold = 20;
    DBSqliteCheckpointer checkpointer(path, kThreshold);
    checkpointer.watch(db);
    for (int n = 0; n < kThreshold + 5; ++n)
        commitRow(n);
    nxWaitUntil([&] { return checkpointer.framesCopied() >= kThreshold; });
    EXPECT_GE(checkpointer.checkpointsRun(), 1);
    EXPECT_GE(checkpointer.framesCopied(), kThreshold);
}

TEST_F(DBSqliteCheckpointerTest, ThreadCopiesTheLogBackAndTheLogStaysBounded)
{
    constexpr int kThreshold = 8;
    DBSqliteCheckpointer checkpointer(path, kThreshold);
    checkpointer.watch(db);
    constexpr int kCommits = 600;
    for (int n = 0; n < kCommits; ++n)
        commitRow(n);
    // Without checkpoints the log would hold every one of the commits; with
    // them it restarts from its beginning: the committing connection copies
    // what is left at twice the threshold, once a pass of the thread that
    // may still be running has ended (how much is committed meanwhile
    // depends on the machine, hence the loose bound: a log that was never
    // copied back holds all of them, one that restarts stays well short of
    // that even when the thread's passes run slowly on a loaded machine).
    const std::uintmax_t frame = 4096 + 24;
    EXPECT_LT(walSize(), kCommits * 3 / 4 * frame);
    nxWaitUntil([&] { return checkpointer.checkpointsRun() > 0; });
    EXPECT_GT(checkpointer.checkpointsRun(), 0);

    sqlite3_stmt* count = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM t", -1, &count, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(count, 0), kCommits);
    sqlite3_finalize(count);
}

} // namespace
