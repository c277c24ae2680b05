// Certificates of the domain: added, their records updated, and a client's
// certificates uninstalled.
#include "platform/security/NXCertificate.h"

#include <ctime>

#include "platform/base/NxFaultInjection.h"
#include "platform/db/NXDBQuery.h"

namespace {

// Writes certificate data with one SQL statement per method, each run only after the
// fault-injection hook answers 0. The number overloads convert ids and times to the long long that
// DBValue is built from. addCertificate fills in the id by which setCertificateInfo later finds
// the row, while uninstallClientCertificates works on the separate table of certificates handed to
// clients.
DBValue number(unsigned long value)
{
    return DBValue(static_cast<long long>(value));
}

DBValue number(std::time_t value)
{
    return DBValue(static_cast<long long>(value));
}

} // namespace

int NXCertificate::addCertificate(_AppCertificateInfo& info, DBtran* tran)
{
    if (int rc = NxFaultInjection::check(NXSEC_OP_ADD_CERTIFICATE))
        return rc;
    NXDBRows rows;
    int rc = NXDBQuery(tran,
                       "INSERT INTO APP_Certificate (certType, clientId, validFrom, validTo, authorityId) "
                       "VALUES (?, ?, ?, ?, ?) RETURNING id",
                       {DBValue(info.certType), number(info.clientId), number(info.validFrom), number(info.validTo),
                        number(info.authorityId)},
                       &rows);
    // The id comes from the RETURNING clause; on failure info.id keeps its old value.
    if (rc == NXDB_OK)
        info.id = static_cast<unsigned long>(rows[0][0].i);
    return rc;
}

int NXCertificate::setCertificateInfo(const _AppCertificateInfo& info, DBtran* tran)
{
    if (int rc = NxFaultInjection::check(NXSEC_OP_SET_CERTIFICATE_INFO))
        return rc;
    // Every column is overwritten, so the caller must fill all members: a validTo left at 0 is
    // stored as 0.
    return NXDBQuery(tran,
                     "UPDATE APP_Certificate SET certType = ?, clientId = ?, validFrom = ?, validTo = ?, "
                     "authorityId = ? WHERE id = ?",
                     {DBValue(info.certType), number(info.clientId), number(info.validFrom), number(info.validTo),
                      number(info.authorityId), number(info.id)},
                     nullptr);
}

int NXCertificate::uninstallClientCertificates(unsigned long clientId, DBtran* tran)
{
    if (int rc = NxFaultInjection::check(NXSEC_OP_UNINSTALL_CERTIFICATES))
        return rc;
    // The revoked = 0 condition keeps the first revocation time when a client is uninstalled
    // again.
    int rc = NXDBQuery(tran,
                       "UPDATE APP_ClientCertificate SET revoked = 1, revokedTime = ? WHERE clientId = ? AND "
                       "revoked = 0",
                       {DBValue(static_cast<long long>(std::time(nullptr))), DBValue(static_cast<long long>(clientId))},
                       nullptr);
    return rc == NXDB_NO_ROW ? NXDB_OK : rc;
}
