// The texts of the database layer's result codes.
#include "platform/db/DBResult.h"

// Turns a result code of the database layer into a fixed English text through one switch, without
// asking a connection for SQLite's own message. A code added to the enum needs a case here too, or
// callers see only its number.
std::string DBResultText(int code)
{
    switch (code) {
    case NXDB_OK:
        return "Success";
    case NXDB_NO_ROW:
        return "No row";
    case NXDB_E_ERROR:
        return "Database error";
    case NXDB_E_BUSY:
        return "Database busy: the busy time-out ran out";
    case NXDB_E_CONSTRAINT:
        return "Constraint violated";
    case NXDB_E_TEXT_TOO_LONG:
        return "Text longer than its column";
    case NXDB_E_FORMAT:
        return "Invalid statement format or value";
    case NXDB_E_TRAN_UNUSABLE:
        return "Transaction unusable";
    case NXDB_E_TRAN_STATE:
        return "Call does not fit the transaction's state";
    case NXDB_E_REGISTRATION:
        return "Table not registered with its transaction";
    case NXDB_E_NO_PROCEDURE:
        return "Stored procedure not found";
    case NXDB_E_NO_DATABASE:
        return "No domain database is open";
    case NXDB_E_SCHEMA:
        return "Database schema cannot be brought up to date";
    case NXDB_E_CURSOR:
        return "Fetch ended by the end of its transaction";
    case NXDB_E_MISUSE:
        return "Call does not apply to this object";
    case NXDB_E_OPEN:
        return "Database cannot be opened";
    // The parameter is a plain int, so a value outside the enum still gets a text: 1014, which no
    // case names, gives "Database error 1014".
    default:
        return "Database error " + std::to_string(code);
    }
}
