// A database transaction and the calling thread's state of open transactions:
// start, commit, roll back and nesting.
#include "platform/db/DBtran.h"

#include <algorithm>

#include "platform/base/NxFaultInjection.h"
#include "platform/db/DBAfterTranQueue.h"
#include "platform/db/DBOnCommitQueue.h"
#include "platform/db/DBResult.h"
#include "platform/db/DBThreadState.h"
#include "platform/db/DBtable.h"

const std::shared_ptr<DBThreadState>& DBThreadState::current()
{
    thread_local const std::shared_ptr<DBThreadState> state = std::make_shared<DBThreadState>();
    return state;
}

DBtran::DBtran(bool) {}

DBtran::~DBtran()
{
    if (isOpen())
        rollbackTran();
    // Tables still built on this transaction learn that it is gone.
    DBtable::DBCriticalSection.Lock();
    for (DBtable* table : m_tables)
        table->transactionGone();
    m_tables.clear();
    DBtable::DBCriticalSection.Unlock();
}

DBtran* DBtran::openOnThisThread()
{
    return DBThreadState::current()->root();
}

int DBtran::startTran()
{
    if (m_unusable)
        return setError(NXDB_E_TRAN_UNUSABLE, "the transaction failed to end earlier");
    if (isOpen())
        return setError(NXDB_E_TRAN_STATE, "the transaction is already started");
    if (int rc = NxFaultInjection::check(NXDB_OP_START_TRAN))
        return setError(rc, "injected failure of startTran");

    const auto& thread = DBThreadState::current();
    if (DBtran* root = thread->root()) {
        // Join the thread's open transaction as a savepoint.
        int level;
        {
            std::lock_guard<std::mutex> lock(thread->mutex);
            level = static_cast<int>(thread->open.size());
        }
        if (m_hint == DB_HINT_WRITE)
            root->writing();
        NXDBConnection* conn = root->connection();
        int rc = conn->backend().savepoint(level);
        if (rc != NXDB_OK)
            return setError(rc, conn->backend().lastError());
        m_conn = conn;
        m_level = level;
    } else {
        std::string error;
        // A writer waits for the writers' turn before it takes its
        // connection, so that no connection waits for SQLite's write lock.
        if (int rc =
                NXDBDatabase::acquireCurrent(m_lease, error, m_hint == DB_HINT_WRITE ? NXDBUse::Write : NXDBUse::Read))
            return setError(rc, error);
        int rc = m_lease.get()->backend().begin(m_hint == DB_HINT_WRITE);
        if (rc != NXDB_OK) {
            std::string detail = m_lease.get()->backend().lastError();
            m_lease.reset();
            return setError(rc, detail);
        }
        m_conn = m_lease.get();
        m_level = 0;
    }
    m_thread = thread;
    {
        std::lock_guard<std::mutex> lock(thread->mutex);
        thread->open.push_back(this);
    }
    m_state |= DB_STATE_OPEN;
    setError(NXDB_OK);
    return NXDB_OK;
}

int DBtran::commitTran(bool)
{
    if (m_unusable)
        return setError(NXDB_E_TRAN_UNUSABLE, "the transaction failed to end earlier");
    if (!isOpen())
        return NXDB_OK;
    return finish(true, NxFaultInjection::check(NXDB_OP_COMMIT_TRAN));
}

int DBtran::rollbackTran()
{
    // A transaction that failed to end is rolled back already.
    if (m_unusable || !isOpen())
        return NXDB_OK;
    return finish(false, NxFaultInjection::check(NXDB_OP_ROLLBACK_TRAN));
}

void DBtran::endedByEnclosing()
{
    // Its work went with the enclosing transaction's rollback.
    m_state &= ~DB_STATE_OPEN;
    m_conn = nullptr;
    m_unusable = true;
    setError(NXDB_E_TRAN_UNUSABLE, "an enclosing transaction ended while this one was open");
}

int DBtran::finish(bool commit, int injected)
{
    std::shared_ptr<DBThreadState> thread = m_thread;
    std::vector<DBtran*> above;
    {
        std::lock_guard<std::mutex> lock(thread->mutex);
        auto it = std::find(thread->open.begin(), thread->open.end(), this);
        if (it != thread->open.end()) {
            above.assign(it + 1, thread->open.end());
            thread->open.erase(it, thread->open.end());
        }
    }

    int rc = injected;
    std::string detail = injected ? "injected failure" : "";
    // Transactions joined to this one and still open go with its rollback;
    // committing under them would commit their work behind their owners' backs.
    for (auto it = above.rbegin(); it != above.rend(); ++it)
        (*it)->endedByEnclosing();
    if (commit && rc == NXDB_OK && !above.empty()) {
        rc = NXDB_E_TRAN_STATE;
        detail = "a transaction joined to this one is still open";
    }

    DBConnection& backend = m_conn->backend();
    bool committing = commit && rc == NXDB_OK;
    int endRc = NXDB_OK;
    if (m_level > 0) {
        if (committing)
            endRc = backend.releaseSavepoint(m_level);
        if (!committing || endRc != NXDB_OK) {
            int undo = backend.rollbackToSavepoint(m_level);
            if (undo == NXDB_OK)
                undo = backend.releaseSavepoint(m_level);
            if (endRc == NXDB_OK)
                endRc = undo;
        }
    } else {
        if (committing)
            endRc = backend.commit();
        if (!committing || endRc != NXDB_OK) {
            if (backend.inTransaction()) {
                int undo = backend.rollback();
                if (endRc == NXDB_OK)
                    endRc = undo;
            }
        }
    }
    if (rc == NXDB_OK && endRc != NXDB_OK) {
        rc = endRc;
        detail = backend.lastError();
    }

    m_state &= ~DB_STATE_OPEN;
    if (m_level == 0) {
        m_conn->abortCursors();
        m_lease.reset();
        m_laterTurn.reset();
    }
    m_conn = nullptr;
    if (rc != NXDB_OK) {
        m_unusable = true;
        setError(rc, detail);
    } else {
        setError(NXDB_OK);
    }

    // Work waiting for a commit is dropped with a rolled back (or failed)
    // transaction, and runs after the outermost one commits. (Writing the
    // records queued for the transaction's end commits transactions of their
    // own, which may start that work before the last record is written.)
    const bool committed = committing && rc == NXDB_OK;
    if (!committed)
        DBOnCommitQueue::transactionEnded(*thread, m_level, false);
    if (m_level == 0)
        DBAfterTranQueue::flush(*thread);
    if (committed)
        DBOnCommitQueue::transactionEnded(*thread, m_level, true);
    return rc;
}

void DBtran::writing()
{
    if (m_level > 0) {
        if (DBtran* root = openOnThisThread(); root && root != this)
            root->writing();
        return;
    }
    if (!isOpen() || m_lease.holdsWriteTurn() || m_laterTurn)
        return;
    if (auto db = NXDBDatabase::current())
        m_laterTurn = db->tryWriteTurn();
}

void DBtran::addObject(DBtable* table)
{
    if (int rc = NxFaultInjection::check(NXDB_OP_ADD_OBJECT))
        throw NXDBException(rc, "injected failure of addObject");
    m_tables.push_back(table);
}

void DBtran::removeObject(DBtable* table)
{
    m_tables.erase(std::remove(m_tables.begin(), m_tables.end(), table), m_tables.end());
}
