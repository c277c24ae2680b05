// The NDMP hosts of the media-management database: added, read and removed,
// their passwords kept in stored form.
#include "platform/mm/NXMMDBNdmpHostInfo.h"

#include <openssl/crypto.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/base/NxFaultInjection.h"
#include "platform/db/NXDBQuery.h"
#include "platform/security/NXStoredSecret.h"

namespace {

// The text of a zero-terminated field; false when the field holds no
// terminator.
template <std::size_t N>
bool fieldText(const char (&field)[N], std::string& out)
{
    // strnlen stops at the end of the array and returns N when it finds no terminator, so an
    // unterminated field is never read past its end. A 32-byte field can thus carry at most 31
    // characters.
    const std::size_t n = strnlen(field, N);
    if (n == N)
        return false;
    out.assign(field, n);
    return true;
}

// Copies `text` with its terminator into the field; false (field untouched)
// when it does not fit.
template <std::size_t N>
bool setField(char (&field)[N], const std::string& text)
{
    // The terminator needs a byte too: for a 32-byte field 31 characters fit and 32 are refused. N
    // comes from the array's own type, so it can't disagree with the field's real size.
    if (text.size() >= N)
        return false;
    std::memcpy(field, text.c_str(), text.size() + 1);
    return true;
}

// An empty password passes as well, so an NDMP host can be recorded without one.
bool storedForm(const std::string& password)
{
    return NXIsStoredFormOrEmpty(password);
}

} // namespace

// Turns the fixed-size record into checked texts, then inserts it in one statement that also
// returns the new id. `ndmpHostId` is set only on success. A client can have one host for each
// operating-system type; a second one is refused and doesn't replace the first.
int NXMMDBNdmpHostInfo::addNDMPHost(MMAddNdmpHostReq& request, int& ndmpHostId, DBtran* tran)
{
    clearError();
    if (int rc = NxFaultInjection::check(NXMM_OP_ADD_NDMP_HOST))
        return fail(rc, "The media-management database is not available");
    const MMNDMPHostInfoMsg& host = request.hostInfo;
    std::string hostName;
    std::string userName;
    std::string password;
    std::string version;
    std::string label;
    // Every text is checked before any is used, as the record comes from the caller and its arrays
    // need not hold a terminator.
    if (!fieldText(host.hostName, hostName) || !fieldText(host.userName, userName) ||
        !fieldText(host.password, password) || !fieldText(host.version, version) || !fieldText(host.hostLabel, label))
        return fail(NXMM_E_BAD_ARGUMENT, "A text of the NDMP host record is not terminated");
    // Evaluated before the wipe below, which overwrites the text that this check has to read.
    const bool stored = storedForm(password);
    // If both conditions fail, the message names the missing host name.
    if (hostName.empty() || !stored) {
        OPENSSL_cleanse(password.data(), password.size());
        return fail(NXMM_E_BAD_ARGUMENT, hostName.empty() ? "No NDMP host name given"
                                                          : "The NDMP host's password is not in its stored form");
    }
    NXDBRows rows;
    std::string error;
    // Uniqueness is left to the table's conflict rule rather than to a query beforehand, so no
    // other writer can slip in between check and insert. On a conflict RETURNING gives no row,
    // which is reported below as NXMM_E_NDMP_HOST_EXISTS.
    const int rc = NXDBQuery(tran,
                             "INSERT INTO MM_NDMPHost (clientId, osType, hostName, userName, password, port, version, "
                             "hostFlags, hostLabel, hostExtra) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
                             "ON CONFLICT (clientId, osType) DO NOTHING RETURNING id",
                             {DBValue(host.clientId), DBValue(host.osType), DBValue(hostName), DBValue(userName),
                              DBValue(password), DBValue(host.port), DBValue(version), DBValue(host.hostFlags),
                              DBValue(label), DBValue(host.hostExtra)},
                             &rows, &error);
    OPENSSL_cleanse(password.data(), password.size());
    if (rc == NXDB_NO_ROW)
        return fail(NXMM_E_NDMP_HOST_EXISTS, "Client [" + std::to_string(host.clientId) +
                                                 "] already has an NDMP host of type [" + std::to_string(host.osType) +
                                                 "]");
    if (rc != NXDB_OK)
        return fail(rc, "Failed to add the NDMP host: " + error);
    ndmpHostId = static_cast<int>(rows[0][0].i);
    return NXDB_OK;
}

// Client, type and host name must all match, so a request with an outdated name removes nothing.
int NXMMDBNdmpHostInfo::deleteNDMPHost(MMDeleteNdmpHostReq& request, DBtran* tran)
{
    clearError();
    if (int rc = NxFaultInjection::check(NXMM_OP_DELETE_NDMP_HOST))
        return fail(rc, "The media-management database is not available");
    std::string hostName;
    if (!fieldText(request.hostName, hostName))
        return fail(NXMM_E_BAD_ARGUMENT, "The NDMP host name is not terminated");
    std::string error;
    const int rc = NXDBQuery(tran, "DELETE FROM MM_NDMPHost WHERE clientId = ? AND osType = ? AND hostName = ?",
                             {DBValue(request.clientId), DBValue(request.osType), DBValue(hostName)}, nullptr, &error);
    // A host that isn't there counts as deleted: the call succeeds and can be repeated without
    // harm.
    if (rc != NXDB_OK && rc != NXDB_NO_ROW)
        return fail(rc, "Failed to delete the NDMP host: " + error);
    return NXDB_OK;
}

// Looks up the single host that addNDMPHost allows for this client and type, and fills the record
// from it.
int NXMMDBNdmpHostInfo::getNDMPHostInfoByClientIdAndOSType(int clientId, int osType, MMGetNDMPHostResp& response,
                                                           DBtran* tran)
{
    clearError();
    // Done before the first possible return, so after any failure the caller finds zeros, in the
    // header too, and not the values of an earlier call.
    std::memset(&response, 0, sizeof response);
    if (int rc = NxFaultInjection::check(NXMM_OP_GET_NDMP_HOST))
        return fail(rc, "The media-management database is not available");
    NXDBRows rows;
    std::string error;
    const int rc = NXDBQuery(tran,
                             "SELECT hostName, userName, password, port, version, hostFlags, hostLabel, hostExtra "
                             "FROM MM_NDMPHost WHERE clientId = ? AND osType = ?",
                             {DBValue(clientId), DBValue(osType)}, &rows, &error);
    if (rc == NXDB_NO_ROW)
        return fail(NXMM_E_NO_SUCH_NDMP_HOST, "Client [" + std::to_string(clientId) + "] has no NDMP host of type [" +
                                                  std::to_string(osType) + "]");
    if (rc != NXDB_OK)
        return fail(rc, "Failed to read the NDMP host: " + error);
    std::vector<DBValue>& row = rows[0];
    MMNDMPHostInfoMsg& host = response.hostInfo;
    // The table keeps every text within its field.
    const bool fits = setField(host.hostName, row[0].s) && setField(host.userName, row[1].s) &&
                      setField(host.password, row[2].s) && setField(host.version, row[4].s) &&
                      setField(host.hostLabel, row[6].s);
    // Wipes the row's copy before the result is examined, so this happens for a value that doesn't
    // fit as well. The caller's record still holds the password in its stored form.
    OPENSSL_cleanse(row[2].s.data(), row[2].s.size());
    if (!fits) {
        // The copies stop at the first value that doesn't fit, so earlier fields, possibly the
        // password, may already be filled; zeroing keeps a half-filled record from being used.
        std::memset(&response, 0, sizeof response);
        return fail(NXMM_E_BAD_ARGUMENT, "A recorded value of the NDMP host is longer than its field");
    }
    // The indexes follow the column order of the SELECT, where texts and numbers are mixed: 3 is
    // the port, 5 the flags and 7 the extra value. The type and client id aren't selected, so they
    // are taken from the arguments that the row was matched on.
    host.port = static_cast<std::int32_t>(row[3].i);
    host.osType = osType;
    host.clientId = clientId;
    host.hostFlags = static_cast<std::int32_t>(row[5].i);
    host.hostExtra = static_cast<std::int32_t>(row[7].i);
    return NXDB_OK;
}
