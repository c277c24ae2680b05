#pragma once
// A caller's transaction, or one of its own when the caller gave none. The
// platform's services that may be called with or without a transaction work
// through it: ensureTran opens its own transaction only when no transaction
// was given, and commitIfOwnTran ends only that one.
#include <memory>
#include <string>

class DBtran;

class TranWrapper {
public:
    // `tran` is borrowed (may be null); `name` tells whose transaction it is
    // in error texts.
    TranWrapper(DBtran* tran, std::string name);
    // Rolls back its own transaction when it is still open.
    ~TranWrapper();
    TranWrapper(const TranWrapper&) = delete;
    TranWrapper& operator=(const TranWrapper&) = delete;

    // 0 when a transaction is there to work on: the caller's, or a new one of
    // its own, started here (it joins the thread's open transaction as a
    // savepoint). Else the database layer's error code.
    int ensureTran();
    // Commits its own transaction; 0 when there is none.
    int commitIfOwnTran();

    DBtran* get() const { return m_tran; }
    const std::string& name() const { return m_name; }

private:
    DBtran* m_tran;
    std::unique_ptr<DBtran> m_own;
    std::string m_name;
};
