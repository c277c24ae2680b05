#pragma once
// Certificates of the domain, on the caller's transaction, which it never
// ends. Results: 0 success, 100 no such record, anything else an error code
// of the database layer.
//   - certificate records (table APP_Certificate): type, validity and issuing
//     authority of each certificate;
//   - certificates handed out to clients (table APP_ClientCertificate): their
//     serial numbers and revocation.
#include <ctime>

class DBtran;

// Named operations for the fault-injection hook.
#define NXSEC_OP_UNINSTALL_CERTIFICATES "NXCertificate::uninstallClientCertificates"
#define NXSEC_OP_ADD_CERTIFICATE "NXCertificate::addCertificate"
#define NXSEC_OP_SET_CERTIFICATE_INFO "NXCertificate::setCertificateInfo"

// Types of a certificate record.
inline constexpr int NX_CERT_TYPE_CA = 2;

// A certificate record. Times are seconds since the epoch; the authority is
// the id of the issuing certificate's record (a certificate authority names
// itself).
struct _AppCertificateInfo {
    unsigned long id = 0;
    int certType = 0;
    unsigned long clientId = 0;
    std::time_t validFrom = 0;
    std::time_t validTo = 0;
    unsigned long authorityId = 0;
};

class NXCertificate {
public:
    // Adds the record and sets its id to the new row's.
    static int addCertificate(_AppCertificateInfo& info, DBtran* tran);
    // Updates the record of info.id with the other members.
    static int setCertificateInfo(const _AppCertificateInfo& info, DBtran* tran);

    // Marks every certificate of the client uninstalled (revoked), so that
    // the next revocation list carries it; 0 also when it has none.
    static int uninstallClientCertificates(unsigned long clientId, DBtran* tran);
};
