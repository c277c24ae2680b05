// The firewall configuration a client takes when installed with the Hubnode's
// built-in certificate.
#include "platform/security/NxFwCtrl.h"

#include "platform/base/NxFaultInjection.h"
#include "platform/db/NXDBQuery.h"

// Finds the domain a client belongs to and that domain's firewall blob in one query, and reports a
// failed check, an unknown client or a database error as a negative CZuError with the blob left
// empty.
CZuError NxFwCtrl::genFwConfig(unsigned long clientId, std::string& blob)
{
    blob.clear();
    int rc = NxFaultInjection::check(NXSEC_OP_GEN_FW_CONFIG);
    NXDBRows rows;
    std::string failure;
    // The left join keeps the row of a recorded client whose domain has no APP_OrbisInfo entry, so
    // no row means that the client itself is unknown.
    if (rc == 0)
        rc = NXDBQuery(nullptr,
                       "SELECT c.id, i.firewallConnectionType, i.FWConfig FROM APP_Client c"
                       " LEFT JOIN APP_OrbisInfo i ON i.orbisId = CASE WHEN c.origOBId > 0 THEN c.origOBId ELSE 2 END"
                       " WHERE c.id = ?",
                       {DBValue(static_cast<long long>(clientId))}, &rows, &failure);
    if (rc == NXDB_OK && rows.empty())
        rc = NXDB_NO_ROW;
    if (rc != NXDB_OK) {
        // Errors are carried as negative numbers: NXDB_NO_ROW, 100, becomes -100, and a negative
        // code stays as it is.
        CZuError error(rc > 0 ? -rc : (rc == 0 ? -1 : rc));
        if (rc == NXDB_NO_ROW)
            error.Push(FXCodeLocation(__FILE__, __func__, __LINE__), "client %lu is not recorded", clientId);
        else
            error.Push(FXCodeLocation(__FILE__, __func__, __LINE__),
                       "the firewall configuration of client %lu cannot be read: %d %s", clientId, rc, failure.c_str());
        return error;
    }
    const auto& row = rows.front();
    if (row.at(1).i > 0)
        blob = row.at(2).s;
    return CZuError::Success();
}
