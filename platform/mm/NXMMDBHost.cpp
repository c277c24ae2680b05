// A MediaAgent's index-cache location and the account that reaches it, read and
// written in the media-management database.
#include "platform/mm/NXMMDBHost.h"

#include <openssl/crypto.h>

#include <cstring>
#include <string>

#include "platform/base/NxFaultInjection.h"
#include "platform/db/NXDBQuery.h"
#include "platform/security/NXStoredSecret.h"

namespace {

// The size test comes first because a zero or negative size, cast to size_t, could turn into a
// huge one. The strict comparison leaves room for the terminator: a 9-character value needs a
// buffer of at least 10.
bool fits(const std::string& value, int size)
{
    return size > 0 && value.size() < static_cast<std::size_t>(size);
}

} // namespace

// Reads the one row of the MediaAgent, checks all three values against their buffers and only then
// copies them. It is static, so a failure is told by the false result and the last-error text
// alone, with no error code kept on an object.
bool NXMMDBHost::getMediaAgentIdxCacheLocationUserNameAndPasswd(int clientId, char* path, int pathSize, char* account,
                                                                int accountSize, char* password, int passwordSize,
                                                                DBtran* tran)
{
    setLastError("");
    if (NxFaultInjection::check(NXMM_OP_INDEX_CACHE)) {
        setLastError("The media-management database is not available");
        return false;
    }
    if (!path || !account || !password) {
        setLastError("No buffer for the index-cache values");
        return false;
    }
    NXDBRows rows;
    std::string error;
    const int rc = NXDBQuery(tran, "SELECT path, account, password FROM MM_IndexCache WHERE clientId = ?",
                             {DBValue(clientId)}, &rows, &error);
    if (rc == NXDB_NO_ROW) {
        setLastError(("MediaAgent [" + std::to_string(clientId) + "] has no index cache").c_str());
        return false;
    }
    if (rc != NXDB_OK) {
        setLastError(("Failed to read the index cache: " + error).c_str());
        return false;
    }
    // A reference, not a copy, so that the wipe below clears the text held in the result row
    // itself.
    std::string& secret = rows[0][2].s;
    // All three are tested before the first copy; a password that is too long therefore also keeps
    // the path and account buffers unchanged.
    const bool ok = fits(rows[0][0].s, pathSize) && fits(rows[0][1].s, accountSize) && fits(secret, passwordSize);
    if (ok) {
        std::strcpy(path, rows[0][0].s.c_str());
        std::strcpy(account, rows[0][1].s.c_str());
        std::strcpy(password, secret.c_str());
    } else {
        setLastError("An index-cache value is longer than its buffer");
    }
    // Reached whether or not the values fitted. OPENSSL_cleanse is used because a plain memset of
    // memory that is about to be freed may be optimized away.
    OPENSSL_cleanse(secret.data(), secret.size());
    return ok;
}

// Null texts count as empty ones. The password is checked first, then a single statement, chosen
// by whether the path is empty, creates, replaces or leaves the record.
int NXMMDBHost::setMediaAgentIndexCacheLocation(int clientId, char* path, char* userName, char* password, DBtran* tran)
{
    clearError();
    if (int rc = NxFaultInjection::check(NXMM_OP_SET_INDEX_CACHE))
        return fail(rc, "The media-management database is not available");
    const std::string location = path ? path : "";
    const std::string account = userName ? userName : "";
    std::string secret = password ? password : "";
    // The account's password is kept only in a stored form that decrypts
    // here (or empty): any other text is refused before anything is written.
    if (!NXIsStoredFormOrEmpty(secret)) {
        OPENSSL_cleanse(secret.data(), secret.size());
        return fail(NXMM_E_BAD_ARGUMENT, "The index-cache password is not in a stored form this Hubnode can decrypt");
    }
    std::string error;
    // An empty path is no location: it only starts the record of a
    // MediaAgent that has none.
    const int rc = NXDBQuery(
        tran,
        location.empty() ? "INSERT OR IGNORE INTO MM_IndexCache (clientId, path, account, password) "
                           "VALUES (?, ?, ?, ?)"
                         : "INSERT INTO MM_IndexCache (clientId, path, account, password) VALUES (?, ?, ?, ?) "
                           "ON CONFLICT (clientId) DO UPDATE SET path = excluded.path, "
                           "account = excluded.account, password = excluded.password",
        {DBValue(clientId), DBValue(location), DBValue(account), DBValue(secret)}, nullptr, &error);
    OPENSSL_cleanse(secret.data(), secret.size());
    // NXDB_NO_ROW is no failure here: an empty path for a MediaAgent that already has a record
    // makes the INSERT OR IGNORE change nothing, which is the intended result.
    if (rc != NXDB_OK && rc != NXDB_NO_ROW)
        return fail(rc, "Failed to record the index cache: " + error);
    return NXDB_OK;
}
