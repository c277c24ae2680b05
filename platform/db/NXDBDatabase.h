#pragma once
// The domain database of the process: its backend, a bounded pool of
// connections kept open and shared, and per connection a cache of prepared
// statements.
#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/base/NxWaitLines.h"
#include "platform/db/DBBackend.h"

struct NXDBOpenOptions {
    std::string path;      // database file; created when missing
    std::string schemaDir; // numbered migration files (NNNN_name.sql); empty: none
    std::string seedDir;   // numbered seed-row files, applied with the migration of their number
    int busyTimeoutMs = 30000;
    bool synchronousFull = true; // every commit is on disk when commitTran returns
    // Connections the pool keeps open at most ([Database] nMaxDbConnections).
    // A user past them waits for one to come free, up to busyTimeoutMs.
    static constexpr int kDefaultMaxConnections = 16;
    int maxConnections = kDefaultMaxConnections;
};

// Something that keeps a statement running on a connection across calls (a
// fetch loop). The connection cuts it off when its transaction ends.
class NXDBCursorOwner {
public:
    virtual void cursorAborted() = 0;

protected:
    ~NXDBCursorOwner() = default;
};

class NXDBConnection {
public:
    struct CachedStatement {
        std::unique_ptr<DBStatement> stmt;
        bool inUse = false;
    };

    explicit NXDBConnection(std::unique_ptr<DBConnection> backend);
    ~NXDBConnection();

    DBConnection& backend() { return *m_backend; }

    // A prepared statement for `sql`, from the cache when one is free; it is
    // in use until released. A text given again from the same address (a
    // literal, a text kept by its caller) is found without hashing it.
    int acquire(std::string_view sql, CachedStatement*& out);
    void release(CachedStatement* statement);

    // Identifies the statements cached now: it changes when cached
    // statements are dropped and differs between connections. A statement
    // acquired under a stamp may be taken again directly while the stamp holds.
    std::uint64_t stamp() const { return m_stamp; }
    bool reacquire(CachedStatement* statement, std::uint64_t stamp)
    {
        if (stamp != m_stamp || statement->inUse)
            return false;
        statement->inUse = true;
        return true;
    }

    void addCursor(NXDBCursorOwner* owner);
    void removeCursor(NXDBCursorOwner* owner);
    // Cuts off every running fetch (the transaction ends).
    void abortCursors();

    std::size_t cachedStatements() const;

private:
    static constexpr std::size_t kMaxCached = 256;
    static constexpr std::size_t kRecent = 256;
    static constexpr std::size_t kWays = 4;

    // A statement found lately for the text at `text`: taken again when the
    // same address holds the same text (compared with the cache's own copy)
    // and no statement was dropped since (`stamp`).
    struct Recent {
        const char* text = nullptr;
        const std::string* key = nullptr;
        CachedStatement* statement = nullptr;
        std::uint64_t stamp = 0;
    };
    static std::size_t recentSlot(const char* text);

    std::unique_ptr<DBConnection> m_backend;
    std::uint64_t m_stamp;
    std::unordered_map<std::string, std::vector<std::unique_ptr<CachedStatement>>> m_cache;
    std::array<Recent, kRecent> m_recent{};
    std::size_t m_nextWay = 0;
    std::size_t m_count = 0;
    mutable std::mutex m_cursorMutex;
    std::vector<NXDBCursorOwner*> m_cursors;
};

// Holds one statement of a connection while it is used.
class NXDBStatementLease {
public:
    NXDBStatementLease() = default;
    NXDBStatementLease(NXDBConnection* conn, NXDBConnection::CachedStatement* st) : m_conn(conn), m_st(st) {}
    NXDBStatementLease(NXDBStatementLease&& other) noexcept { *this = std::move(other); }
    NXDBStatementLease& operator=(NXDBStatementLease&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_conn = other.m_conn;
            m_st = other.m_st;
            other.m_conn = nullptr;
            other.m_st = nullptr;
        }
        return *this;
    }
    ~NXDBStatementLease() { reset(); }

    void reset()
    {
        if (m_st)
            m_conn->release(m_st);
        m_conn = nullptr;
        m_st = nullptr;
    }
    NXDBConnection::CachedStatement* get() const { return m_st; }
    DBStatement* operator->() const { return m_st->stmt.get(); }
    DBStatement& operator*() const { return *m_st->stmt; }
    explicit operator bool() const { return m_st != nullptr; }

private:
    NXDBConnection* m_conn = nullptr;
    NXDBConnection::CachedStatement* m_st = nullptr;
};

class NXDBDatabase;

// The writers' turn of a thread (see NXDBDatabase::acquire): held from before
// its write begins until the write has ended; given back when this ends.
// Empty when the thread writes without the turn.
class NXDBWriteTurn {
public:
    NXDBWriteTurn() = default;
    explicit NXDBWriteTurn(std::shared_ptr<NXDBDatabase> db) : m_db(std::move(db)) {}
    NXDBWriteTurn(NXDBWriteTurn&& other) noexcept : m_db(std::move(other.m_db)) {}
    NXDBWriteTurn& operator=(NXDBWriteTurn&& other) noexcept;
    ~NXDBWriteTurn() { reset(); }

    void reset();
    explicit operator bool() const { return m_db != nullptr; }

private:
    std::shared_ptr<NXDBDatabase> m_db;
};

// A connection taken from the pool; it goes back when the lease ends (the
// last lease of its thread on it), and then the writers' turn taken with
// it, if any.
class NXDBConnectionLease {
public:
    NXDBConnectionLease() = default;
    NXDBConnectionLease(std::shared_ptr<NXDBDatabase> db, NXDBConnection* conn) : m_db(std::move(db)), m_conn(conn) {}
    NXDBConnectionLease(NXDBConnectionLease&& other) noexcept { *this = std::move(other); }
    NXDBConnectionLease& operator=(NXDBConnectionLease&& other) noexcept;
    ~NXDBConnectionLease() { reset(); }

    void reset();
    NXDBConnection* get() const { return m_conn; }
    explicit operator bool() const { return m_conn != nullptr; }
    // Whether the writers' turn came with this lease.
    bool holdsWriteTurn() const { return static_cast<bool>(m_turn); }

private:
    friend class NXDBDatabase;
    std::shared_ptr<NXDBDatabase> m_db;
    NXDBConnection* m_conn = nullptr;
    NXDBWriteTurn m_turn;
};

// The writers' line of the calling thread's writes, while the scope lasts:
// writers of the first line are given the writers' turn before any of the
// second, each line in the order it came (see NXDBDatabase::acquire). A
// thread's writes stand in the second line unless a scope puts them in the
// first: the request code opens one for the requests of the local socket
// and of identified peers, as the request semaphore serves them first, and
// for a request while it holds the semaphore. A scope inside another of the
// same thread may put the thread's writes in the first line until it ends,
// never back in the second: work that runs inside a first-line request (or
// inside the semaphore) is of that request.
class NXDBWriterLineScope {
public:
    explicit NXDBWriterLineScope(bool firstLine);
    ~NXDBWriterLineScope();
    NXDBWriterLineScope(const NXDBWriterLineScope&) = delete;
    NXDBWriterLineScope& operator=(const NXDBWriterLineScope&) = delete;

    // Whether the calling thread's writes stand in the first line now.
    static bool FirstLine();

private:
    bool m_previous;
};

// What a connection is leased for.
enum class NXDBUse {
    Read,  // reads only (or writes it cannot tell before: see acquire)
    Write, // writes: the writers' turn comes first
};

class NXDBDatabase : public std::enable_shared_from_this<NXDBDatabase> {
public:
    // Opens (creating the file when missing) a database; no migrations.
    static int open(const NXDBOpenOptions& options, std::shared_ptr<NXDBDatabase>& out, std::string& error);

    // The process's domain database (null when none is open).
    static std::shared_ptr<NXDBDatabase> current();
    static void setCurrent(std::shared_ptr<NXDBDatabase> db);
    // A pooled connection of the process's database (NXDB_E_NO_DATABASE when
    // none is open).
    static int acquireCurrent(NXDBConnectionLease& out, std::string& error, NXDBUse use = NXDBUse::Read);

    const NXDBOpenOptions& options() const { return m_options; }

    // A connection of the pool. The connections are opened as they are
    // needed, up to options().maxConnections, and kept open: the database's
    // descriptors stay bounded (SQLite keeps a closed connection's descriptor
    // while another connection of the process holds a lock on the file).
    // When every one is leased, the caller waits for one to come free up to
    // the busy time-out, then gets NXDB_E_BUSY; callers waiting are served
    // in the order they came. A thread that holds a lease already never
    // waits: it gets a free connection when there is one, else the one it
    // holds again (its leases end in any order).
    //
    // SQLite lets one connection write at a time, and a connection waiting
    // for the write lock is of no use to anyone meanwhile. So a caller that
    // will write (NXDBUse::Write) first waits for the writers' turn, holding
    // no connection, in the order writers came; then takes its lease, and
    // keeps the turn until the lease ends. Lock order: the turn before a
    // lease, never the reverse. A thread that already holds a lease never
    // waits for the turn: it takes it when it is free and no one waits for
    // it, else writes without it (SQLite then has it wait for the write in
    // progress, which holds the turn or is another such nested write). A
    // wait for the turn past the busy time-out gets NXDB_E_BUSY. Writers wait
    // for the turn in two lines (NXDBWriterLineScope): a writer of the first
    // line waits for the holder of the turn and the first line's writers
    // ahead of it only; the second line is served when no writer of the
    // first waits.
    int acquire(NXDBConnectionLease& out, std::string& error, NXDBUse use = NXDBUse::Read);
    void release(NXDBConnection* conn);

    // The writers' turn for a thread that holds a lease and is about to
    // write (a write joined to a transaction that was opened to read): taken
    // only when it is free and no writer waits for it, never waited for;
    // empty otherwise.
    NXDBWriteTurn tryWriteTurn();
    void releaseWriteTurn();

    // Connections opened so far (closed ones included), and open now.
    std::size_t connectionsMade() const;
    std::size_t connectionsOpen() const;
    // Connections leased now.
    std::size_t connectionsLeased() const;
    // Callers waiting for a connection now.
    std::size_t waitingForConnection() const;
    // Writers waiting for the writers' turn now: in both lines, or in the
    // first.
    std::size_t waitingToWrite() const;
    std::size_t waitingToWriteFirst() const;
    // Writes begun through the pool so far (leases for writing, with or
    // without the turn), and turns given.
    std::uint64_t writesBegun() const;
    std::uint64_t writeTurnsGiven() const;
    // Whether the calling thread holds a lease on a connection of this
    // database.
    bool heldByThisThread() const;

private:
    NXDBDatabase(const NXDBOpenOptions& options, std::unique_ptr<DBBackend> backend)
        : m_options(options), m_backend(std::move(backend))
    {
    }

    struct Pooled {
        std::unique_ptr<NXDBConnection> conn;
        std::thread::id holder; // the thread whose leases hold it
        int leases = 0;
    };
    // A caller waiting in line (for a connection or for the writers' turn):
    // whoever ends a lease or a turn hands it to the first in line and wakes
    // that one alone.
    struct Waiter {
        std::thread::id thread;
        std::condition_variable cv;
        bool served = false;
        Pooled* given = nullptr; // the connection handed over; null: open one
    };
    Pooled* heldBy(std::thread::id thread);
    Pooled* freeOne();
    std::size_t maxConnections() const;
    // With m_mutex held: gives the first in line a free connection or room
    // to open one, when there is either.
    void serveConnectionWaiter();
    // With m_mutex held: the turn is free; gives it to the first in line
    // (the first line's before the second's).
    void serveTurnWaiter();
    int takeTurn(std::unique_lock<std::mutex>& lock, std::thread::id self, bool mayWait, bool& taken,
                 std::string& error);
    int takeConnection(std::unique_lock<std::mutex>& lock, std::thread::id self, NXDBConnection*& conn,
                       std::string& error);

    NXDBOpenOptions m_options;
    std::unique_ptr<DBBackend> m_backend;
    mutable std::mutex m_mutex;
    std::vector<std::unique_ptr<Pooled>> m_pool; // guarded by m_mutex
    std::size_t m_opening = 0;                   // connections being opened outside the lock
    std::deque<Waiter*> m_connectionLine;
    std::size_t m_made = 0;
    // The writers' turn: its holder, how many of its leases or joined
    // writes hold it, and the writers waiting for it, in their two lines.
    std::thread::id m_turnHolder;
    int m_turnDepth = 0;
    NxWaitLines<Waiter> m_turnLines;
    std::uint64_t m_writesBegun = 0;
    std::uint64_t m_turnsGiven = 0;
};

// Whether the calling thread holds a connection of the process's database
// (a lease, or an open transaction): a thread that waits for another thread
// or a peer must not.
bool NXDBThreadHoldsConnection();
