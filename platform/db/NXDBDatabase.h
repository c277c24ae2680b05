#pragma once
// The domain database of the process: its backend, a bounded pool of
// connections kept open and shared, and per connection a cache of prepared
// statements.
#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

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

// A connection taken from the pool; it goes back when the lease ends (the
// last lease of its thread on it).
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

private:
    std::shared_ptr<NXDBDatabase> m_db;
    NXDBConnection* m_conn = nullptr;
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
    static int acquireCurrent(NXDBConnectionLease& out, std::string& error);

    const NXDBOpenOptions& options() const { return m_options; }

    // A connection of the pool. The connections are opened as they are
    // needed, up to options().maxConnections, and kept open: the database's
    // descriptors stay bounded (SQLite keeps a closed connection's descriptor
    // while another connection of the process holds a lock on the file).
    // When every one is leased, the caller waits for one to come free up to
    // the busy time-out, then gets NXDB_E_BUSY. A thread that holds a lease
    // already never waits: it gets a free connection when there is one, else
    // the one it holds again (its leases end in any order).
    int acquire(NXDBConnectionLease& out, std::string& error);
    void release(NXDBConnection* conn);

    // Connections opened so far (closed ones included), and open now.
    std::size_t connectionsMade() const;
    std::size_t connectionsOpen() const;
    // Connections leased now.
    std::size_t connectionsLeased() const;
    // Callers waiting for a connection now.
    std::size_t waitingForConnection() const;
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
    Pooled* heldBy(std::thread::id thread);
    Pooled* freeOne();
    std::size_t maxConnections() const;

    NXDBOpenOptions m_options;
    std::unique_ptr<DBBackend> m_backend;
    mutable std::mutex m_mutex;
    std::condition_variable m_freed;
    std::vector<std::unique_ptr<Pooled>> m_pool; // guarded by m_mutex
    std::size_t m_opening = 0;                   // connections being opened outside the lock
    std::size_t m_waiting = 0;
    std::size_t m_made = 0;
};

// Whether the calling thread holds a connection of the process's database
// (a lease, or an open transaction): a thread that waits for another thread
// or a peer must not.
bool NXDBThreadHoldsConnection();
