// The checkpointer that copies a SQLite write-ahead log back into the database
// file on a thread of its own, off the commits of requests.
#include "platform/db/DBSqliteCheckpointer.h"

#include <utility>

DBSqliteCheckpointer::DBSqliteCheckpointer(std::string path, int threshold)
    : m_path(std::move(path)), m_threshold(threshold)
{
}

DBSqliteCheckpointer::~DBSqliteCheckpointer()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_cv.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void DBSqliteCheckpointer::watch(sqlite3* db)
{
    sqlite3_wal_hook(db, &DBSqliteCheckpointer::onCommit, this);
}

long long DBSqliteCheckpointer::checkpointsRun() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_runs;
}

int DBSqliteCheckpointer::framesCopied() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_copied;
}

bool DBSqliteCheckpointer::woken() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_thread.joinable();
}

int DBSqliteCheckpointer::onCommit(void* self, sqlite3* db, const char* schema, int pages)
{
    auto* checkpointer = static_cast<DBSqliteCheckpointer*>(self);
    // Past twice the threshold the thread is no longer woken: a pass of it
    // that is still running ends, and the first commit after it copies what
    // is left (one checkpoint runs at a time, and a passive one does not
    // wait for another: the log can outgrow twice the threshold by what is
    // committed during one pass of the thread).
    if (pages >= 2 * checkpointer->m_threshold)
        sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    else if (pages >= checkpointer->m_threshold)
        checkpointer->wake();
    // The commit itself succeeded whatever the checkpoint did.
    return SQLITE_OK;
}

void DBSqliteCheckpointer::wake()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopping)
            return;
        m_pending = true;
        if (!m_thread.joinable())
            m_thread = std::thread(&DBSqliteCheckpointer::run, this);
    }
    m_cv.notify_one();
}

void DBSqliteCheckpointer::run()
{
    // A connection of its own: a passive checkpoint waits for no lock and
    // stops short of frames a reader still needs; a later one copies them.
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(m_path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        sqlite3_close_v2(db);
        return; // the connections' own fallback keeps the log bounded
    }
    // A new connection learns that the database keeps a write-ahead log only
    // when it first reads it; until then a checkpoint on it does nothing.
    sqlite3_exec(db, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr);
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_cv.wait(lock, [this] { return m_pending || m_stopping; });
        if (m_stopping)
            break;
        m_pending = false;
        lock.unlock();
        int logFrames = -1;
        int copied = -1;
        const int rc = sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, &logFrames, &copied);
        lock.lock();
        if (rc == SQLITE_OK && copied >= 0) {
            ++m_runs;
            m_copied = copied;
        }
    }
    lock.unlock();
    sqlite3_close_v2(db);
}
