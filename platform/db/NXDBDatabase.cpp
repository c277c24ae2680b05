// The process's domain database: its backend, a bounded pool of connections
// kept open and shared, and each connection's cache of prepared statements.
#include "platform/db/NXDBDatabase.h"

#include <algorithm>
#include <atomic>
#include <chrono>

#include "platform/db/DBResult.h"

namespace {

// Stamps are unique across connections: a high part per connection, a low
// part counting the drops of cached statements.
std::atomic<std::uint64_t> g_nextConnection{1};

// Whether the calling thread's writes stand in the first writers' line.
thread_local bool t_firstLineWrites = false;

} // namespace

NXDBWriterLineScope::NXDBWriterLineScope(bool firstLine) : m_previous(t_firstLineWrites)
{
    t_firstLineWrites = m_previous || firstLine;
}

NXDBWriterLineScope::~NXDBWriterLineScope()
{
    t_firstLineWrites = m_previous;
}

bool NXDBWriterLineScope::FirstLine()
{
    return t_firstLineWrites;
}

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

NXDBWriteTurn& NXDBWriteTurn::operator=(NXDBWriteTurn&& other) noexcept
{
    if (this != &other) {
        reset();
        m_db = std::move(other.m_db);
    }
    return *this;
}

void NXDBWriteTurn::reset()
{
    if (auto db = std::move(m_db))
        db->releaseWriteTurn();
}

NXDBConnectionLease& NXDBConnectionLease::operator=(NXDBConnectionLease&& other) noexcept
{
    if (this != &other) {
        reset();
        m_db = std::move(other.m_db);
        m_conn = other.m_conn;
        m_turn = std::move(other.m_turn);
        other.m_conn = nullptr;
    }
    return *this;
}

void NXDBConnectionLease::reset()
{
    // The connection goes back before the turn: the turn is taken first.
    if (m_conn && m_db)
        m_db->release(m_conn);
    m_conn = nullptr;
    m_db.reset();
    m_turn.reset();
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

int NXDBDatabase::acquireCurrent(NXDBConnectionLease& out, std::string& error, NXDBUse use)
{
    auto db = current();
    if (!db) {
        error.clear();
        return NXDB_E_NO_DATABASE;
    }
    return db->acquire(out, error, use);
}

std::size_t NXDBDatabase::maxConnections() const
{
    return static_cast<std::size_t>(std::max(1, m_options.maxConnections));
}

NXDBDatabase::Pooled* NXDBDatabase::heldBy(std::thread::id thread)
{
    for (auto& pooled : m_pool)
        if (pooled->leases > 0 && pooled->holder == thread)
            return pooled.get();
    return nullptr;
}

NXDBDatabase::Pooled* NXDBDatabase::freeOne()
{
    // The connection freed last first: its pages and statements are warm.
    for (auto it = m_pool.rbegin(); it != m_pool.rend(); ++it)
        if ((*it)->leases == 0 && (*it)->holder == std::thread::id())
            return it->get();
    return nullptr;
}

void NXDBDatabase::serveConnectionWaiter()
{
    while (!m_connectionLine.empty()) {
        Waiter* first = m_connectionLine.front();
        if (Pooled* pooled = freeOne()) {
            pooled->holder = first->thread;
            pooled->leases = 1;
            first->given = pooled;
        } else if (m_pool.size() + m_opening < maxConnections()) {
            ++m_opening;
            first->given = nullptr;
        } else {
            return;
        }
        m_connectionLine.pop_front();
        first->served = true;
        // Woken with the lock held: the waiter cannot leave (and take its
        // Waiter away) before the lock is let go.
        first->cv.notify_one();
    }
}

void NXDBDatabase::serveTurnWaiter()
{
    Waiter* first = m_turnLines.pop();
    if (!first) {
        m_turnHolder = std::thread::id();
        return;
    }
    m_turnHolder = first->thread;
    m_turnDepth = 1;
    ++m_turnsGiven;
    first->served = true;
    first->cv.notify_one();
}

int NXDBDatabase::takeTurn(std::unique_lock<std::mutex>& lock, std::thread::id self, bool mayWait, bool& taken,
                           std::string& error)
{
    taken = false;
    if (m_turnDepth > 0 && m_turnHolder == self) {
        ++m_turnDepth;
        taken = true;
        return NXDB_OK;
    }
    if (m_turnDepth == 0 && m_turnLines.empty()) {
        m_turnHolder = self;
        m_turnDepth = 1;
        ++m_turnsGiven;
        taken = true;
        return NXDB_OK;
    }
    if (!mayWait)
        return NXDB_OK;
    Waiter me;
    me.thread = self;
    // A writer of the first line waits behind the holder and its own line
    // only; one of the second behind both lines.
    const bool firstLine = t_firstLineWrites;
    const std::size_t ahead = m_turnLines.servedBefore(firstLine) + 1;
    m_turnLines.push(firstLine, &me);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_options.busyTimeoutMs);
    if (!me.cv.wait_until(lock, deadline, [&me] { return me.served; })) {
        m_turnLines.erase(&me);
        error = "no turn to write came within " + std::to_string(m_options.busyTimeoutMs) +
                " ms (writers ahead: " + std::to_string(ahead) + (firstLine ? ", in the first line" : "") + ")";
        return NXDB_E_BUSY;
    }
    taken = true;
    return NXDB_OK;
}

int NXDBDatabase::takeConnection(std::unique_lock<std::mutex>& lock, std::thread::id self, NXDBConnection*& conn,
                                 std::string& error)
{
    conn = nullptr;
    // Free connections and room go to the callers in line first: while
    // anyone waits, there is neither.
    if (m_connectionLine.empty()) {
        if (Pooled* pooled = freeOne()) {
            pooled->holder = self;
            pooled->leases = 1;
            conn = pooled->conn.get();
            return NXDB_OK;
        }
        if (m_pool.size() + m_opening < maxConnections()) {
            ++m_opening;
            return NXDB_OK;
        }
    }
    if (Pooled* held = heldBy(self)) {
        // Waiting here could wait for the thread itself.
        ++held->leases;
        conn = held->conn.get();
        return NXDB_OK;
    }
    Waiter me;
    me.thread = self;
    m_connectionLine.push_back(&me);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_options.busyTimeoutMs);
    if (!me.cv.wait_until(lock, deadline, [&me] { return me.served; })) {
        m_connectionLine.erase(std::find(m_connectionLine.begin(), m_connectionLine.end(), &me));
        error = "no database connection came free within " + std::to_string(m_options.busyTimeoutMs) + " ms (all " +
                std::to_string(maxConnections()) + " are in use)";
        return NXDB_E_BUSY;
    }
    if (me.given)
        conn = me.given->conn.get();
    return NXDB_OK;
}

int NXDBDatabase::acquire(NXDBConnectionLease& out, std::string& error, NXDBUse use)
{
    out.reset();
    const std::thread::id self = std::this_thread::get_id();
    NXDBConnection* conn = nullptr;
    // Declared before the lock's scope: given back after the lock is let go.
    NXDBWriteTurn turn;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (use == NXDBUse::Write) {
            // The turn before the lease; a thread holding a connection
            // never waits for it.
            bool taken = false;
            if (int rc = takeTurn(lock, self, heldBy(self) == nullptr, taken, error))
                return rc;
            ++m_writesBegun;
            if (taken)
                turn = NXDBWriteTurn(shared_from_this());
        }
        if (int rc = takeConnection(lock, self, conn, error))
            return rc;
    }
    if (!conn) {
        // Room for one more: opened outside the lock.
        std::unique_ptr<DBConnection> backendConn;
        const int rc = m_backend->connect(backendConn, error);
        std::lock_guard<std::mutex> lock(m_mutex);
        --m_opening;
        if (rc != NXDB_OK) {
            serveConnectionWaiter();
            return rc;
        }
        ++m_made;
        auto pooled = std::make_unique<Pooled>();
        pooled->conn = std::make_unique<NXDBConnection>(std::move(backendConn));
        pooled->holder = self;
        pooled->leases = 1;
        conn = pooled->conn.get();
        m_pool.push_back(std::move(pooled));
    }
    out = NXDBConnectionLease(shared_from_this(), conn);
    out.m_turn = std::move(turn);
    return NXDB_OK;
}

NXDBWriteTurn NXDBDatabase::tryWriteTurn()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    bool taken = false;
    std::string unused;
    takeTurn(lock, std::this_thread::get_id(), false, taken, unused);
    ++m_writesBegun;
    lock.unlock();
    return taken ? NXDBWriteTurn(shared_from_this()) : NXDBWriteTurn();
}

void NXDBDatabase::releaseWriteTurn()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_turnDepth > 0 && --m_turnDepth == 0)
        serveTurnWaiter();
}

void NXDBDatabase::release(NXDBConnection* conn)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& pooled : m_pool)
            if (pooled->conn.get() == conn && --pooled->leases > 0)
                return;
    }
    // The last lease on it ended. Held by no one else meanwhile (its holder
    // stays set), it is made clean for the next user.
    conn->abortCursors();
    bool broken = false;
    if (conn->backend().inTransaction()) {
        conn->backend().rollback();
        broken = conn->backend().inTransaction();
    }
    std::unique_ptr<NXDBConnection> closing;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_pool.begin(); it != m_pool.end(); ++it) {
            if ((*it)->conn.get() != conn)
                continue;
            // A connection still inside a transaction (its end failed) is
            // closed, never handed to the next user.
            if (broken) {
                closing = std::move((*it)->conn);
                m_pool.erase(it);
            } else {
                (*it)->holder = std::thread::id();
            }
            break;
        }
        // Handed to the first caller in line, who alone is woken; with
        // no one in line, no one is.
        serveConnectionWaiter();
    }
}

std::size_t NXDBDatabase::connectionsMade() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_made;
}

std::size_t NXDBDatabase::connectionsOpen() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pool.size();
}

std::size_t NXDBDatabase::connectionsLeased() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<std::size_t>(
        std::count_if(m_pool.begin(), m_pool.end(), [](const auto& pooled) { return pooled->leases > 0; }));
}

std::size_t NXDBDatabase::waitingForConnection() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connectionLine.size();
}

std::size_t NXDBDatabase::waitingToWrite() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_turnLines.size();
}

std::size_t NXDBDatabase::waitingToWriteFirst() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_turnLines.size(true);
}

std::uint64_t NXDBDatabase::writesBegun() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_writesBegun;
}

std::uint64_t NXDBDatabase::writeTurnsGiven() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_turnsGiven;
}

bool NXDBDatabase::heldByThisThread() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& pooled : m_pool)
        if (pooled->leases > 0 && pooled->holder == std::this_thread::get_id())
            return true;
    return false;
}

bool NXDBThreadHoldsConnection()
{
    const auto db = NXDBDatabase::current();
    return db && db->heldByThisThread();
}
