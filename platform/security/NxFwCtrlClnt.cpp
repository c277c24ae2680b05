// The firewall control client's part in certificates: the export of the
// domain's revocation list and the Hubnode's rename.
#include "platform/security/NxFwCtrlClnt.h"

#include <ctime>
#include <string>

#include "platform/base/NxFaultInjection.h"
#include "platform/db/DBtran.h"
#include "platform/db/NXDBQuery.h"

// Records the domain's revoked serials as a new export row, and keeps the Hubnode name that a
// client's firewall configuration should lead to. Both calls report database failures as negative
// CZuError values with the database's text; the export controls its own transaction, while the
// rename is a single statement.
CZuError NxFwCtrlClnt::exportCRL()
{
    if (int rc = NxFaultInjection::check(NXSEC_OP_EXPORT_CRL)) {
        CZuError error(-rc);
        error.Push(FXCodeLocation(__FILE__, __func__, __LINE__), "injected failure %d", rc);
        return error;
    }
    // Reading the serials and writing the list share one transaction, so a failed insert or commit
    // leaves no partial export.
    DBtran tran;
    tran.setHint(DB_HINT_WRITE);
    int rc = tran.startTran();
    NXDBRows rows;
    std::string failure;
    if (rc == NXDB_OK) {
        rc = NXDBQuery(&tran, "SELECT serial FROM APP_ClientCertificate WHERE revoked = 1 ORDER BY serial", {}, &rows,
                       &failure);
        // Having no revoked certificate is not a failure: a list with count 0 and empty text is
        // still written, so the newest export is true to the table.
        if (rc == NXDB_NO_ROW)
            rc = NXDB_OK;
    }
    if (rc == NXDB_OK) {
        std::string serials;
        for (const auto& row : rows)
            serials += row.at(0).s + "\n";
        rc = NXDBQuery(&tran, "INSERT INTO APP_CRLExport (created, revokedCount, serials) VALUES (?, ?, ?)",
                       {DBValue(static_cast<long long>(std::time(nullptr))),
                        DBValue(static_cast<long long>(rows.size())), DBValue(serials)},
                       nullptr, &failure);
    }
    if (rc == NXDB_OK)
        rc = tran.commitTran();
    if (rc == NXDB_OK)
        return CZuError::Success();
    // The transaction is not open when startTran failed, and then there is nothing to roll back.
    if (tran.isOpen())
        tran.rollbackTran();
    CZuError error(rc > 0 ? -rc : (rc == 0 ? -1 : rc));
    error.Push(FXCodeLocation(__FILE__, __func__, __LINE__), "the revocation list was not written: %d %s", rc,
               failure.c_str());
    return error;
}

CZuError NxFwCtrlClnt::renameHubnode(const std::string& mangledClientHostName, const std::string& newHubnodeName)
{
    int rc = NxFaultInjection::check(NXSEC_OP_RENAME_HUBNODE);
    std::string failure;
    // An injected failure skips this check and is reported further down with its own code.
    if (rc == 0 && (mangledClientHostName.empty() || newHubnodeName.empty())) {
        CZuError error(-1);
        error.Push(FXCodeLocation(__FILE__, __func__, __LINE__),
                   "the firewall configuration was not renamed: no client host name or no Hubnode name");
        return error;
    }
    // The host name is the key, so a repeated rename updates the one row and its time.
    if (rc == 0)
        rc = NXDBQuery(nullptr,
                       "INSERT INTO APP_FirewallHubnodeName (hostName, hubnodeName, modified) VALUES (?, ?, ?)"
                       " ON CONFLICT (hostName) DO UPDATE SET hubnodeName = excluded.hubnodeName,"
                       " modified = excluded.modified",
                       {DBValue(mangledClientHostName), DBValue(newHubnodeName),
                        DBValue(static_cast<long long>(std::time(nullptr)))},
                       nullptr, &failure);
    if (rc == NXDB_OK)
        return CZuError::Success();
    CZuError error(rc > 0 ? -rc : rc);
    error.Push(FXCodeLocation(__FILE__, __func__, __LINE__),
               "the firewall configuration of client %s was not renamed to Hubnode %s: %d %s",
               mangledClientHostName.c_str(), newHubnodeName.c_str(), rc, failure.c_str());
    return error;
}
