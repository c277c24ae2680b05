// Certificate authorities of the domain (APP_CACertificate): listed and added,
// their private keys taken only in stored form.
#include "platform/security/NXCACertificate.h"

#include "platform/base/NxFaultInjection.h"
#include "platform/db/NXDBQuery.h"

int NXCACertificate::getCACertificateInfoList(const _AppCACertificateInfo& filter,
                                              std::vector<_AppCACertificateInfo>& list, DBtran* tran)
{
    list.clear();
    if (int rc = NxFaultInjection::check(NXSEC_OP_GET_CA_CERTIFICATE_LIST))
        return rc;
    NXDBRows rows;
    // The authorities' rows come first (CROSS JOIN keeps that order) and
    // each certificate record is then read by its id: the certificate
    // records of every client are never read.
    int rc = NXDBQuery(
        tran,
        "SELECT c.id, c.clientId, c.validFrom, c.validTo FROM APP_CACertificate a "
        "CROSS JOIN APP_Certificate c ON c.id = a.certificateId "
        "WHERE (? = 0 OR c.id = ?) AND (? = 0 OR c.clientId = ?) ORDER BY a.certificateId",
        {DBValue(static_cast<long long>(filter.certificateId)), DBValue(static_cast<long long>(filter.certificateId)),
         DBValue(static_cast<long long>(filter.clientId)), DBValue(static_cast<long long>(filter.clientId))},
        &rows);
    if (rc == NXDB_NO_ROW)
        return NXDB_OK;
    if (rc != NXDB_OK)
        return rc;
    for (const auto& row : rows) {
        _AppCACertificateInfo info;
        info.certificateId = static_cast<unsigned long>(row[0].i);
        info.clientId = static_cast<unsigned long>(row[1].i);
        info.validFrom = static_cast<std::time_t>(row[2].i);
        info.validTo = static_cast<std::time_t>(row[3].i);
        if ((filter.validFrom == 0 || info.validFrom == filter.validFrom) &&
            (filter.validTo == 0 || info.validTo == filter.validTo))
            list.push_back(info);
    }
    return NXDB_OK;
}

int NXCACertificate::addCertificate(unsigned long certificateId, const std::string& certificate,
                                    const std::string& privateKey, DBtran* tran)
{
    if (int rc = NxFaultInjection::check(NXSEC_OP_ADD_CA_CERTIFICATE))
        return rc;
    if (!privateKey.starts_with("{NXPW3}") && !privateKey.starts_with("{NXPW8}"))
        return NXDB_E_FORMAT;
    return NXDBQuery(tran, "INSERT INTO APP_CACertificate (certificateId, certificate, privateKey) VALUES (?, ?, ?)",
                     {DBValue(static_cast<long long>(certificateId)), DBValue(certificate), DBValue(privateKey)},
                     nullptr);
}
