#pragma once
// A database transaction. Whoever creates one owns it: start, work, commit
// or roll back, delete.
//
// On SQLite (one writer at a time):
//  - a transaction marked as writing (setHint(DB_HINT_WRITE)) starts with
//    BEGIN IMMEDIATE and so waits for the write lock at its start, any other
//    starts with BEGIN DEFERRED;
//  - a DBtran started on a thread that already has an open transaction joins
//    it as a savepoint: its commit releases the savepoint, its rollback
//    undoes only its own work; a thread never waits on its own lock (a
//    joined transaction keeps the lock mode of the outermost one: a writer
//    should mark the outermost transaction as writing);
//  - work on a transaction that was never started (or has ended) runs in
//    autocommit, or, when the thread has a transaction open, inside that one;
//  - a failed commitTran or rollbackTran leaves the transaction rolled back
//    and unusable; its owner deletes it.
#include <memory>
#include <vector>

#include "platform/db/DBBase.h"
#include "platform/db/NXDBDatabase.h"

class DBtable;
struct DBThreadState;

enum DB_Hint : int {
    DB_HINT_NONE = 0,
    DB_HINT_WRITE = 2, // the transaction writes: take the write lock at its start
};

// Named operations for the fault-injection hook.
#define NXDB_OP_START_TRAN "DBtran::startTran"
#define NXDB_OP_COMMIT_TRAN "DBtran::commitTran"
#define NXDB_OP_ROLLBACK_TRAN "DBtran::rollbackTran"
#define NXDB_OP_ADD_OBJECT "DBtran::addObject"

class DBtran : public DBBase {
public:
    // The argument is not used.
    explicit DBtran(bool unused = false);
    // Rolls back a transaction that is still open.
    ~DBtran() override;

    void setHint(DB_Hint hint) { m_hint = hint; }
    DB_Hint getHint() const { return m_hint; }
    // Kept for the caller; SQLite always stops a statement at an arithmetic error.
    void setArithAbort(bool on) { m_arithAbort = on; }
    bool getArithAbort() const { return m_arithAbort; }

    int startTran();
    // 0 when committed (also when the transaction was never started: its
    // autocommit work is already in the database). The argument is not used.
    int commitTran(bool unused = false);
    int rollbackTran();

    // Registers a table built on this transaction; throws NXDBException when
    // it cannot.
    void addObject(DBtable* table);
    void removeObject(DBtable* table);

    bool isOpen() const { return (m_state & DB_STATE_OPEN) != 0; }
    bool isJoined() const { return isOpen() && m_level > 0; }
    bool isUnusable() const { return m_unusable; }

    // The connection of an open transaction (null otherwise).
    NXDBConnection* connection() const { return m_conn; }
    // The calling thread's outermost open transaction, or null.
    static DBtran* openOnThisThread();
    // Work about to write on this open transaction (a joined write, or a
    // write in one opened to read): it takes the writers' turn when that is
    // free and no writer waits for it, never waiting (the thread holds a
    // connection), and keeps it until the outermost transaction ends.
    void writing();

private:
    int finish(bool commit, int injected);
    void endedByEnclosing();

    DB_Hint m_hint = DB_HINT_NONE;
    bool m_arithAbort = false;
    bool m_unusable = false;
    int m_level = 0; // 0: outermost; n: savepoint level n
    std::shared_ptr<DBThreadState> m_thread;
    NXDBConnectionLease m_lease; // held by the outermost transaction
    NXDBWriteTurn m_laterTurn;   // a turn the outermost transaction took after its start
    NXDBConnection* m_conn = nullptr;
    std::vector<DBtable*> m_tables;
};
