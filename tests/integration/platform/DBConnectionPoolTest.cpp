// The connection pool on a real database: at most its bound of connections,
// kept open, so that the file's descriptors stay bounded whatever the number
// of users; a user past the bound waits for a lease to end, up to the busy
// time-out; a thread's nested use gets its own lease back.
#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "support/NxWaitFor.h"
#include "tests/support/NXDBTestSupport.h"

namespace {

// Descriptors of this process open on `path`.
int descriptorsOn(const std::string& path)
{
    int count = 0;
    std::error_code gone;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", gone)) {
        std::error_code unreadable;
        if (std::filesystem::read_symlink(entry.path(), unreadable) == path && !unreadable)
            ++count;
    }
    return count;
}

template <int kConnections, int kBusyMs = 5000>
class DBPoolTest : public NXDBTest {
protected:
    void customize(NXDBOpenOptions& options) override
    {
        options.maxConnections = kConnections;
        options.busyTimeoutMs = kBusyMs;
    }
    static std::shared_ptr<NXDBDatabase> db() { return NXDBDatabase::current(); }
};

using DBPoolOfThreeTest = DBPoolTest<3>;
using DBPoolOfOneTest = DBPoolTest<1>;
using DBPoolOfOneBusyTest = DBPoolTest<1, 200>;

// Rounds of twelve threads, each holding a transaction while the others
// start theirs, then writing in autocommit and reading through a fetch loop:
// the pool never holds more than its three connections, and the database
// file and its log keep at most as many descriptors as the pool's
// connections (and the ones the fixture's own connections left before).
TEST_F(DBPoolOfThreeTest, RoundsOfMoreUsersThanConnectionsKeepTheDescriptorsWithinTheBound)
{
    insertItem(nullptr, "first");
    const std::string path = m_options.path;
    const int strays = descriptorsOn(path) - static_cast<int>(db()->connectionsOpen());
    const int logStrays = descriptorsOn(path + "-wal") - static_cast<int>(db()->connectionsOpen());
    constexpr int kUsers = 12;
    std::atomic<std::size_t> mostLeased{0};
    for (int round = 0; round < 3; ++round) {
        std::atomic<int> inside{0};
        std::atomic<int> failures{0};
        std::vector<std::thread> users;
        for (int n = 0; n < kUsers; ++n)
            users.emplace_back([&] {
                DBtran tran(false);
                if (tran.startTran() != NXDB_OK)
                    ++failures;
                NX_TestItem read(&tran);
                if (getOneRow(&read) != NXDB_OK)
                    ++failures;
                ++inside;
                // Held until every user is in, or until one waits for a
                // connection: more users than connections at once.
                nxWaitUntil([&] { return inside == kUsers || db()->waitingForConnection() > 0; });
                std::size_t leased = db()->connectionsLeased();
                for (std::size_t seen = mostLeased; leased > seen && !mostLeased.compare_exchange_weak(seen, leased);)
                    ;
                if (tran.commitTran(false) != NXDB_OK)
                    ++failures;
                NX_TestItem item(nullptr);
                item.getDataPtr()->setText(item.getDataPtr()->name, "more");
                if (item.rowInsert(true) != NXDB_OK)
                    ++failures;
                NX_TestItem all(nullptr);
                while (getNextRow(&all) == NXDB_OK)
                    ;
            });
        for (std::thread& user : users)
            user.join();
        EXPECT_EQ(failures, 0) << "round " << round;
        EXPECT_LE(db()->connectionsOpen(), 3u) << "round " << round;
        EXPECT_LE(descriptorsOn(path), 3 + strays) << "round " << round;
        EXPECT_LE(descriptorsOn(path + "-wal"), 3 + std::max(0, logStrays)) << "round " << round;
    }
    EXPECT_LE(mostLeased, 3u);
    EXPECT_EQ(db()->connectionsLeased(), 0u);
    // Kept open and shared: no connection was opened past the bound.
    EXPECT_LE(db()->connectionsMade(), 3u);
}

// A user past the bound waits for a lease to end, and goes on with the
// connection it frees.
TEST_F(DBPoolOfOneTest, AUserPastTheBoundWaitsForALeaseToEnd)
{
    DBtran holder(false);
    holder.setHint(DB_HINT_WRITE);
    ASSERT_EQ(holder.startTran(), NXDB_OK);
    insertItem(&holder, "held");
    auto other = std::async(std::launch::async, [] {
        DBtran tran(false);
        const int started = tran.startTran();
        NX_TestItem item(&tran);
        const int read = getOneRow(&item);
        const int committed = tran.commitTran(false);
        return std::make_tuple(started, read, committed);
    });
    ASSERT_TRUE(nxWaitUntil([&] { return db()->waitingForConnection() == 1; }));
    EXPECT_EQ(other.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    ASSERT_EQ(holder.commitTran(false), NXDB_OK);
    EXPECT_EQ(other.get(), std::make_tuple(NXDB_OK, NXDB_OK, NXDB_OK));
    EXPECT_EQ(db()->connectionsMade(), 1u);
}

// Past the busy time-out the waiting user gets an error, as it would from a
// database that stayed locked: a transaction's start and an autocommit write.
TEST_F(DBPoolOfOneBusyTest, AUserPastTheBoundFailsBusyAfterTheBusyTimeOut)
{
    DBtran holder(false);
    ASSERT_EQ(holder.startTran(), NXDB_OK);
    auto other = std::async(std::launch::async, [] {
        DBtran tran(false);
        const int started = tran.startTran();
        const std::string why = tran.getErrorStr(started);
        NX_TestItem item(nullptr);
        item.getDataPtr()->setText(item.getDataPtr()->name, "refused");
        const int inserted = item.rowInsert(true);
        return std::make_tuple(started, inserted, why);
    });
    const auto [started, inserted, why] = other.get();
    EXPECT_EQ(started, NXDB_E_BUSY);
    EXPECT_EQ(inserted, NXDB_E_BUSY);
    EXPECT_NE(why.find("no database connection came free within 200 ms"), std::string::npos) << why;
    ASSERT_EQ(holder.commitTran(false), NXDB_OK);
    EXPECT_EQ(scalar("SELECT count(*) FROM nx_TestItem WHERE name = 'refused'"), 0);
}

// With a single connection, a thread that holds it through a fetch loop in
// autocommit and uses the database again meanwhile gets its own lease back:
// each use completes, and the loop reads on.
TEST_F(DBPoolOfOneTest, NestedUseOfAThreadGetsItsOwnLeaseBack)
{
    insertItem(nullptr, "a");
    insertItem(nullptr, "b");
    struct Case {
        const char* what;
        std::function<int()> use;
    };
    const std::vector<Case> cases = {
        {"an autocommit write",
         [] {
             NX_TestItem item(nullptr);
             item.getDataPtr()->setText(item.getDataPtr()->name, "nested");
             return item.rowInsert(true);
         }},
        {"a read of one row",
         [] {
             NX_TestItem item(nullptr);
             return getOneRow(&item);
         }},
        {"a write transaction",
         [] {
             DBtran tran(false);
             tran.setHint(DB_HINT_WRITE);
             if (const int rc = tran.startTran())
                 return rc;
             NX_TestItem item(&tran);
             item.getDataPtr()->setText(item.getDataPtr()->name, "in-tran");
             if (const int rc = item.rowInsert(true))
                 return rc;
             return tran.commitTran(false);
         }},
        {"a stored procedure",
         [] {
             NX_TestEcho echo(nullptr);
             echo.setValues("nested");
             return getOneRow(&echo);
         }},
    };
    for (const Case& c : cases) {
        NX_TestItem loop(nullptr);
        ASSERT_EQ(getNextRow(&loop), NXDB_OK) << c.what;
        EXPECT_EQ(c.use(), NXDB_OK) << c.what;
        EXPECT_EQ(getNextRow(&loop), NXDB_OK) << c.what;
        while (getNextRow(&loop) == NXDB_OK)
            ;
        EXPECT_EQ(db()->connectionsLeased(), 0u) << c.what;
    }
    EXPECT_EQ(db()->connectionsMade(), 1u);
    EXPECT_EQ(scalar("SELECT count(*) FROM nx_TestItem WHERE name IN ('nested', 'in-tran')"), 2);
}

} // namespace
