#pragma once
// Results of the database layer: 0 done, 100 no row, anything else an error
// code whose text DBResultText (and getErrorStr on a table or transaction)
// gives.
#include <string>

enum NXDBResult : int {
    NXDB_OK = 0,
    NXDB_NO_ROW = 100,

    NXDB_E_ERROR = 1000,         // the database reported an error
    NXDB_E_BUSY = 1001,          // the database stayed locked past the busy time-out
    NXDB_E_CONSTRAINT = 1002,    // a constraint of the schema refused the change
    NXDB_E_TEXT_TOO_LONG = 1003, // a text is longer than its column
    NXDB_E_FORMAT = 1004,        // a statement format or its values cannot be used
    NXDB_E_TRAN_UNUSABLE = 1005, // the transaction failed to end, or is gone
    NXDB_E_TRAN_STATE = 1006,    // the call does not fit the transaction's state
    NXDB_E_REGISTRATION = 1007,  // the table could not register with its transaction
    NXDB_E_NO_PROCEDURE = 1008,  // no stored procedure of that name is registered
    NXDB_E_NO_DATABASE = 1009,   // no domain database is open
    NXDB_E_SCHEMA = 1010,        // the schema could not be brought up to date
    NXDB_E_CURSOR = 1011,        // the fetch was cut off by the end of its transaction
    NXDB_E_MISUSE = 1012,        // the call does not apply to this object
    NXDB_E_OPEN = 1013,          // the database file cannot be opened or created
};

// The fixed text of a result code ("Database error <code>" for an unknown one).
std::string DBResultText(int code);

#include <stdexcept>

// Thrown only where a call's shape has no result to carry an error (a
// table's registration with its transaction); caught at that boundary.
class NXDBException : public std::runtime_error {
public:
    NXDBException(int code, const std::string& what) : std::runtime_error(what), m_code(code) {}
    int code() const { return m_code; }

private:
    int m_code;
};
