#pragma once
// Common base of transactions and tables: the state word, the isolation
// type and the texts of error codes.
#include <string>

enum DBStateBits : unsigned int {
    DB_STATE_OPEN = 4, // a transaction that is still open
};

class DBBase {
public:
    DBBase() = default;
    DBBase(const DBBase&) = delete;
    DBBase& operator=(const DBBase&) = delete;
    virtual ~DBBase() = default;

    unsigned int getState() const { return m_state; }

    // Kept for the caller; SQLite transactions are always serializable.
    virtual void setIsolationType(unsigned int type) { m_isolationType = type; }
    unsigned int getIsolationType() const { return m_isolationType; }

    // The text of a result code, with the database's own message when the
    // code is this object's last error. Valid until the next call.
    char* getErrorStr(int code);
    int getLastError() const { return m_lastCode; }

protected:
    // Records an error (code and details) and returns the code.
    int setError(int code, std::string detail = {});

    unsigned int m_state = 0;

private:
    unsigned int m_isolationType = 0;
    int m_lastCode = 0;
    std::string m_lastDetail;
    std::string m_errorText;
};
