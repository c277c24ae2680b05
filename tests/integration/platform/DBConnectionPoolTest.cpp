// The connection pool on a real database: at most its bound of connections,
// kept open, so that the file's descriptors stay bounded whatever the number
// of users; a user past the bound waits for a lease to end, up to the busy
// time-out; a thread's nested use gets its own lease back; writers wait for
// their turn before they take a connection, and a thread holding one never
// waits for the turn.
#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/db/NXDBQuery.h"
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

// The nested writes of a thread that holds a lease, each of its own kind.
struct NestedWrite {
    const char* what;
    std::function<int()> write;
};

std::vector<NestedWrite> nestedWrites()
{
    return {
        {"an autocommit insert",
         [] {
             NX_TestItem item(nullptr);
             item.getDataPtr()->setText(item.getDataPtr()->name, "nested");
             return item.rowInsert(true);
         }},
        {"a write transaction",
         [] {
             DBtran tran(false);
             tran.setHint(DB_HINT_WRITE);
             if (const int rc = tran.startTran())
                 return rc;
             NX_TestItem item(&tran);
             item.getDataPtr()->setText(item.getDataPtr()->name, "nested");
             if (const int rc = item.rowInsert(true))
                 return rc;
             return tran.commitTran(false);
         }},
        {"an insert returning its id",
         [] {
             NXDBRows rows;
             return NXDBQuery(nullptr, "INSERT INTO nx_TestItem (name) VALUES (?) RETURNING id", {DBValue("nested")},
                              &rows);
         }},
        {"a write in a transaction opened to read",
         [] {
             DBtran tran(false);
             if (const int rc = tran.startTran())
                 return rc;
             NX_TestItem read(&tran);
             if (const int rc = getOneRow(&read))
                 return rc;
             NX_TestItem item(&tran);
             item.getDataPtr()->setText(item.getDataPtr()->name, "nested");
             if (const int rc = item.rowInsert(true))
                 return rc;
             return tran.commitTran(false);
         }},
    };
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

    // A thread that holds a lease (a fetch loop) writes while another writer
    // holds the writers' turn: with the pool full that writer waits for the
    // thread's connection, with room it holds a connection of its own. Either
    // way the nested write takes no wait for the turn (that writer could be
    // waiting for this very thread), completes, and the loop reads on.
    void nestedWritesCompleteWhileAnotherWriterHoldsTheTurn(bool full)
    {
        const auto pool = NXDBDatabase::current();
        insertItem(nullptr, "a");
        insertItem(nullptr, "b");
        for (const NestedWrite& nested : nestedWrites()) {
            SCOPED_TRACE(nested.what);
            NX_TestItem loop(nullptr);
            ASSERT_EQ(getNextRow(&loop), NXDB_OK);
            const std::uint64_t turns = pool->writeTurnsGiven();
            std::promise<void> letGo;
            std::atomic<bool> leased{false};
            auto writer = std::async(std::launch::async, [&pool, &leased, done = letGo.get_future()] {
                NXDBConnectionLease lease;
                std::string error;
                const int rc = pool->acquire(lease, error, NXDBUse::Write);
                leased = true;
                done.wait();
                return std::make_pair(rc, lease.holdsWriteTurn());
            });
            // Lets the writer go whatever this row asserts (before the
            // future's end waits for it).
            struct LetGo {
                std::promise<void>& promise;
                bool given = false;
                void now()
                {
                    if (!given)
                        promise.set_value();
                    given = true;
                }
                ~LetGo() { now(); }
            } release{letGo};
            // The writer holds the turn: waiting for a connection (full), or
            // with one of its own (room).
            EXPECT_TRUE(nxWaitUntil([&] { return pool->writeTurnsGiven() == turns + 1; }));
            if (full)
                EXPECT_TRUE(nxWaitUntil([&] { return pool->waitingForConnection() == 1; }));
            else
                EXPECT_TRUE(nxWaitUntil([&] { return leased.load(); }));
            const std::uint64_t begun = pool->writesBegun();
            EXPECT_EQ(nested.write(), NXDB_OK);
            EXPECT_GT(pool->writesBegun(), begun);
            EXPECT_EQ(pool->writeTurnsGiven(), turns + 1) << "the nested write took no turn of its own";
            EXPECT_EQ(pool->waitingToWrite(), 0u);
            EXPECT_EQ(getNextRow(&loop), NXDB_OK) << "the loop reads on";
            while (getNextRow(&loop) == NXDB_OK)
                ;
            release.now();
            EXPECT_EQ(writer.get(), std::make_pair(static_cast<int>(NXDB_OK), true));
            EXPECT_EQ(pool->connectionsLeased(), 0u);
        }
        EXPECT_EQ(scalar("SELECT count(*) FROM nx_TestItem WHERE name = 'nested'"), 4);
    }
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

TEST_F(DBPoolOfOneTest, ANestedWriteWithThePoolFullTakesNoWaitForTheWritersTurn)
{
    nestedWritesCompleteWhileAnotherWriterHoldsTheTurn(true);
}

TEST_F(DBPoolOfThreeTest, ANestedWriteWithRoomInThePoolTakesNoWaitForTheWritersTurn)
{
    nestedWritesCompleteWhileAnotherWriterHoldsTheTurn(false);
}

// The end of a nested lease leaves the connection with the thread's outer
// lease: a caller waiting for a connection still waits, and the outer
// lease's open cursor fetches its next row; the connection goes to that
// caller when the outer lease ends.
TEST_F(DBPoolOfOneTest, TheEndOfANestedLeaseLeavesTheConnectionWithItsOuterLease)
{
    insertItem(nullptr, "a");
    insertItem(nullptr, "b");
    insertItem(nullptr, "c");
    NX_TestItem loop(nullptr);
    ASSERT_EQ(getNextRow(&loop), NXDB_OK);
    auto other = std::async(std::launch::async, [] {
        NX_TestItem item(nullptr);
        return getOneRow(&item);
    });
    ASSERT_TRUE(nxWaitUntil([&] { return db()->waitingForConnection() == 1; }));
    {
        NX_TestItem nested(nullptr);
        ASSERT_EQ(getOneRow(&nested), NXDB_OK);
    }
    EXPECT_EQ(db()->waitingForConnection(), 1u) << "the other caller was handed the connection";
    EXPECT_EQ(db()->connectionsLeased(), 1u);
    EXPECT_TRUE(db()->heldByThisThread());
    EXPECT_EQ(other.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    EXPECT_EQ(getNextRow(&loop), NXDB_OK) << "the outer lease's cursor reads on";
    EXPECT_EQ(getNextRow(&loop), NXDB_OK);
    EXPECT_EQ(getNextRow(&loop), NXDB_NO_ROW);
    EXPECT_EQ(other.get(), NXDB_OK);
}

// Writers take the turn in the order they came, each holding no connection
// while it waits; a reader is not held up by them.
TEST_F(DBPoolOfThreeTest, WritersTakeTheirTurnInTheOrderTheyCameAndReadersPassThem)
{
    DBtran holder(false);
    holder.setHint(DB_HINT_WRITE);
    ASSERT_EQ(holder.startTran(), NXDB_OK);
    insertItem(&holder, "held");
    std::mutex orderMutex;
    std::vector<int> order;
    std::vector<std::future<int>> writers;
    constexpr int kWriters = 4;
    for (int n = 0; n < kWriters; ++n) {
        writers.push_back(std::async(std::launch::async, [&, n] {
            DBtran tran(false);
            tran.setHint(DB_HINT_WRITE);
            if (const int rc = tran.startTran())
                return rc;
            {
                std::lock_guard<std::mutex> lock(orderMutex);
                order.push_back(n);
            }
            NX_TestItem item(&tran);
            item.getDataPtr()->setText(item.getDataPtr()->name, ("w" + std::to_string(n)).c_str());
            if (const int rc = item.rowInsert(true))
                return rc;
            return tran.commitTran(false);
        }));
        ASSERT_TRUE(nxWaitUntil([&] { return db()->waitingToWrite() == static_cast<std::size_t>(n + 1); }));
    }
    // Four writers wait, and hold none of the two free connections.
    EXPECT_EQ(db()->connectionsLeased(), 1u);
    EXPECT_EQ(db()->waitingForConnection(), 0u);
    auto reader = std::async(std::launch::async, [] {
        NX_TestItem read(nullptr);
        return getOneRow(&read);
    });
    EXPECT_EQ(reader.get(), NXDB_NO_ROW) << "the held row is not committed yet";
    ASSERT_EQ(holder.commitTran(false), NXDB_OK);
    for (auto& writer : writers)
        EXPECT_EQ(writer.get(), NXDB_OK);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(scalar("SELECT count(*) FROM nx_TestItem"), kWriters + 1);
}

// The writers' two lines: while a write holds the turn, writers of the
// second line come, then writers of the first (one whose scope inside a
// first-line scope asks for the second stays in the first). The first
// line's writers take the turn next, in the order they came, then the
// second line's, in theirs: not starved.
TEST_F(DBPoolOfThreeTest, FirstLineWritersTakeTheTurnBeforeTheSecondLinesWritersAheadOfThem)
{
    DBtran holder(false);
    holder.setHint(DB_HINT_WRITE);
    ASSERT_EQ(holder.startTran(), NXDB_OK);
    insertItem(&holder, "held");
    struct Arrival {
        const char* name;
        bool firstLine;
        bool innerSecond; // a second-line scope inside its own
    };
    const Arrival arrivals[] = {{"second-1", false, false},
                                {"second-2", false, false},
                                {"first-1", true, false},
                                {"second-3", false, false},
                                {"first-2", true, true}};
    std::mutex orderMutex;
    std::vector<std::string> order;
    std::vector<std::future<int>> writers;
    std::size_t first = 0;
    for (const Arrival& arrival : arrivals) {
        writers.push_back(std::async(std::launch::async, [&, arrival] {
            NXDBWriterLineScope line(arrival.firstLine);
            std::optional<NXDBWriterLineScope> inner;
            if (arrival.innerSecond)
                inner.emplace(false);
            DBtran tran(false);
            tran.setHint(DB_HINT_WRITE);
            if (const int rc = tran.startTran())
                return rc;
            {
                std::lock_guard<std::mutex> lock(orderMutex);
                order.push_back(arrival.name);
            }
            NX_TestItem item(&tran);
            item.getDataPtr()->setText(item.getDataPtr()->name, arrival.name);
            if (const int rc = item.rowInsert(true))
                return rc;
            return tran.commitTran(false);
        }));
        first += arrival.firstLine ? 1 : 0;
        ASSERT_TRUE(nxWaitUntil([&] { return db()->waitingToWrite() == writers.size(); }));
        EXPECT_EQ(db()->waitingToWriteFirst(), first);
    }
    EXPECT_FALSE(NXDBWriterLineScope::FirstLine()) << "a thread's writes stand in the second line unless put first";
    ASSERT_EQ(holder.commitTran(false), NXDB_OK);
    for (auto& writer : writers)
        EXPECT_EQ(writer.get(), NXDB_OK);
    EXPECT_EQ(order, (std::vector<std::string>{"first-1", "first-2", "second-1", "second-2", "second-3"}));
    EXPECT_EQ(scalar("SELECT count(*) FROM nx_TestItem"), 6);
}

// Past the busy time-out a writer waiting for its turn gets an error, and
// leaves the line.
TEST_F(DBPoolOfOneBusyTest, AWriterWaitingForItsTurnPastTheBusyTimeOutFailsBusy)
{
    DBtran holder(false);
    holder.setHint(DB_HINT_WRITE);
    ASSERT_EQ(holder.startTran(), NXDB_OK);
    auto other = std::async(std::launch::async, [] {
        NX_TestItem item(nullptr);
        item.getDataPtr()->setText(item.getDataPtr()->name, "refused");
        const int rc = item.rowInsert(true);
        return std::make_pair(rc, std::string(item.getErrorStr(rc)));
    });
    const auto [inserted, why] = other.get();
    EXPECT_EQ(inserted, NXDB_E_BUSY);
    EXPECT_NE(why.find("no turn to write came within 200 ms (writers ahead: 1)"), std::string::npos) << why;
    EXPECT_EQ(db()->waitingToWrite(), 0u);
    // A writer of the first line says so when it runs out of time.
    auto operatorWrite = std::async(std::launch::async, [] {
        NXDBWriterLineScope line(true);
        NX_TestItem item(nullptr);
        item.getDataPtr()->setText(item.getDataPtr()->name, "refused");
        const int rc = item.rowInsert(true);
        return std::make_pair(rc, std::string(item.getErrorStr(rc)));
    });
    const auto [firstInserted, firstWhy] = operatorWrite.get();
    EXPECT_EQ(firstInserted, NXDB_E_BUSY);
    EXPECT_NE(firstWhy.find("(writers ahead: 1, in the first line)"), std::string::npos) << firstWhy;
    ASSERT_EQ(holder.commitTran(false), NXDB_OK);
    insertItem(nullptr, "after");
}

} // namespace
