#pragma once
// Copies the write-ahead log of a SQLite database back into the database
// file on a thread of its own, instead of in the commit of whichever request
// filled the log past its threshold. A checkpoint writes back every page the
// log holds and waits for the disk: done in a commit, it made every few
// dozenth request wait tens of milliseconds.
//
// Each connection reports the size of the log after its commits (its WAL
// hook, which also turns SQLite's own checkpoint after commit off for it);
// past the threshold the checkpointer is woken and copies what it can
// without blocking anyone (a passive checkpoint). The log starts again from
// its beginning only when a writer begins after a checkpoint that copied
// everything, which requests that follow each other closely seldom leave
// room for: at twice the threshold the committing connection checkpoints
// itself, as SQLite would (by then the thread has copied most of the log,
// so little is left to write), and the log stays small and in memory.
#include <sqlite3.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class DBSqliteCheckpointer {
public:
    // `threshold`: pages of log that wake the checkpointer (SQLite's own
    // default for its checkpoint after commit is 1000).
    explicit DBSqliteCheckpointer(std::string path, int threshold = 1000);
    ~DBSqliteCheckpointer();
    DBSqliteCheckpointer(const DBSqliteCheckpointer&) = delete;
    DBSqliteCheckpointer& operator=(const DBSqliteCheckpointer&) = delete;

    // Makes `db` report its commits here. The checkpointer must outlive the
    // connection (each connection holds it).
    void watch(sqlite3* db);

    // Checkpoints the thread has run so far, and how many frames of the log
    // were in the database after the latest (for tests).
    long long checkpointsRun() const;
    int framesCopied() const;
    // Whether a commit has filled the log past the threshold yet: the
    // commit wakes the thread itself (for tests).
    bool woken() const;

private:
    static int onCommit(void* self, sqlite3* db, const char* schema, int pages);
    void wake();
    void run();

    const std::string m_path;
    const int m_threshold;
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_pending = false;
    bool m_stopping = false;
    long long m_runs = 0;
    int m_copied = 0;
    std::thread m_thread; // started at the first wake
};
