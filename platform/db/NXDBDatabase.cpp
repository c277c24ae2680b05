// The process's domain database: its backend, a pool of connections grown on
// demand, and each connection's cache of prepared statements.
#include "platform/db/NXDBDatabase.h"

#include <algorithm>
#include <atomic>

#include "platform/db/DBResult.h"

namespace {

// Stamps are unique across connections: a high part per connection, a low
// part counting the drops of cached statements.
std::atomic<std::uint64_t> g_nextConnection{1};

} // namespace

NXDBConnection::NXDBConnection(std::unique_ptr<DBConnection> backend)
    : m_backend(std::move(backend)), m_stamp(g_nextConnection.fetch_add(1) << 32)
{
}

NXDBConnection::~NXDBConnection()
{
    // Statements are finalised before the backend connection closes.
    m_cache.clear();
}

std::size_t NXDBConnection::recentSlot(const char* text)
{
    // Fibonacci hashing of the address: texts lying close together spread.
    static_assert((kRecent & (kRecent - 1)) == 0, "a power of two");
    auto bits = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(text));
    return static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15ull) >> 56) & (kRecent - 1);
}

int NXDBConnection::acquire(std::string_view sql, CachedStatement*& out)
{
    // A text has kWays places to be found in; a new one takes the place of
    // a stale one, else of each one in turn.
    const std::size_t first = recentSlot(sql.data());
    Recent* place = nullptr;
    for (std::size_t way = 0; way < kWays; ++way) {
        Recent& recent = m_recent[(first + way) % kRecent];
        if (recent.text != sql.data() || recent.stamp != m_stamp) {
            if (!place && recent.stamp != m_stamp)
                place = &recent;
            continue;
        }
        if (recent.statement->inUse || *recent.key != sql) {
            place = &recent;
            break;
        }
        recent.statement->inUse = true;
        out = recent.statement;
        return NXDB_OK;
    }
    if (!place)
        place = &m_recent[(first + m_nextWay++ % kWays) % kRecent];
    const auto found = m_cache.try_emplace(std::string(sql)).first;
    const std::string& key = found->first;
    auto& entries = found->second;
    auto remember = [&](CachedStatement* statement) {
        *place = Recent{sql.data(), &key, statement, m_stamp};
        out = statement;
        return NXDB_OK;
    };
    for (auto& entry : entries) {
        if (!entry->inUse) {
            entry->inUse = true;
            return remember(entry.get());
        }
    }
    if (m_count >= kMaxCached) {
        // Drops every free statement; statements in use stay.
        ++m_stamp;
        for (auto it = m_cache.begin(); it != m_cache.end();) {
            auto& list = it->second;
            std::size_t before = list.size();
            list.erase(std::remove_if(list.begin(), list.end(), [](const auto& e) { return !e->inUse; }), list.end());
            m_count -= before - list.size();
            if (list.empty() && &list != &entries)
                it = m_cache.erase(it);
            else
                ++it;
        }
    }
    auto entry = std::make_unique<CachedStatement>();
    int rc = m_backend->prepare(key, entry->stmt);
    if (rc != NXDB_OK) {
        if (entries.empty())
            m_cache.erase(found);
        return rc;
    }
    entry->inUse = true;
    entries.push_back(std::move(entry));
    ++m_count;
    return remember(entries.back().get());
}

void NXDBConnection::release(CachedStatement* statement)
{
    statement->stmt->reset();
    statement->inUse = false;
}

void NXDBConnection::addCursor(NXDBCursorOwner* owner)
{
    std::lock_guard<std::mutex> lock(m_cursorMutex);
    m_cursors.push_back(owner);
}

void NXDBConnection::removeCursor(NXDBCursorOwner* owner)
{
    std::lock_guard<std::mutex> lock(m_cursorMutex);
    m_cursors.erase(std::remove(m_cursors.begin(), m_cursors.end(), owner), m_cursors.end());
}

void NXDBConnection::abortCursors()
{
    std::vector<NXDBCursorOwner*> owners;
    {
        std::lock_guard<std::mutex> lock(m_cursorMutex);
        owners.swap(m_cursors);
    }
    for (auto* owner : owners)
        owner->cursorAborted();
}

std::size_t NXDBConnection::cachedStatements() const
{
    return m_count;
}

NXDBConnectionLease& NXDBConnectionLease::operator=(NXDBConnectionLease&& other) noexcept
{
    if (this != &other) {
        reset();
        m_db = std::move(other.m_db);
        m_conn = std::move(other.m_conn);
    }
    return *this;
}

void NXDBConnectionLease::reset()
{
    if (m_conn && m_db)
        m_db->release(std::move(m_conn));
    m_conn.reset();
    m_db.reset();
}

namespace {

std::mutex& currentMutex()
{
    static std::mutex m;
    return m;
}

std::shared_ptr<NXDBDatabase>& currentDatabase()
{
    static std::shared_ptr<NXDBDatabase> db;
    return db;
}

} // namespace

int NXDBDatabase::open(const NXDBOpenOptions& options, std::shared_ptr<NXDBDatabase>& out, std::string& error)
{
    auto backend = DBMakeSqliteBackend(options);
    int rc = backend->open(error);
    if (rc != NXDB_OK)
        return rc;
    out = std::shared_ptr<NXDBDatabase>(new NXDBDatabase(options, std::move(backend)));
    return NXDB_OK;
}

std::shared_ptr<NXDBDatabase> NXDBDatabase::current()
{
    std::lock_guard<std::mutex> lock(currentMutex());
    return currentDatabase();
}

void NXDBDatabase::setCurrent(std::shared_ptr<NXDBDatabase> db)
{
    std::shared_ptr<NXDBDatabase> old;
    {
        std::lock_guard<std::mutex> lock(currentMutex());
        old = std::move(currentDatabase());
        currentDatabase() = std::move(db);
    }
    // `old` closes outside the lock once its last user lets go.
}

int NXDBDatabase::acquireCurrent(NXDBConnectionLease& out, std::string& error)
{
    auto db = current();
    if (!db) {
        error.clear();
        return NXDB_E_NO_DATABASE;
    }
    return db->acquire(out, error);
}

int NXDBDatabase::acquire(NXDBConnectionLease& out, std::string& error)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_idle.empty()) {
            auto conn = std::move(m_idle.back());
            m_idle.pop_back();
            out = NXDBConnectionLease(shared_from_this(), std::move(conn));
            return NXDB_OK;
        }
    }
    std::unique_ptr<DBConnection> backendConn;
    int rc = m_backend->connect(backendConn, error);
    if (rc != NXDB_OK)
        return rc;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_made;
    }
    out = NXDBConnectionLease(shared_from_this(), std::make_unique<NXDBConnection>(std::move(backendConn)));
    return NXDB_OK;
}

void NXDBDatabase::release(std::unique_ptr<NXDBConnection> conn)
{
    conn->abortCursors();
    // A connection still inside a transaction (its end failed) is closed,
    // never handed to the next user.
    if (conn->backend().inTransaction()) {
        conn->backend().rollback();
        if (conn->backend().inTransaction())
            return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_idle.size() < kMaxIdle)
        m_idle.push_back(std::move(conn));
}

std::size_t NXDBDatabase::connectionsMade() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_made;
}
