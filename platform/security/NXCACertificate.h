#pragma once
// Certificate authorities of the domain (table APP_CACertificate): the
// certificate and private key of each, by the id of its certificate record
// (NXCertificate). The private key is taken only in the stored form of
// NXPassword. On the caller's transaction, which it never ends. Results: 0
// success, anything else an error code of the database layer (NXDB_E_FORMAT
// for a private key that is not in its stored form).
#include <ctime>
#include <string>
#include <vector>

class DBtran;

// Named operations for the fault-injection hook.
#define NXSEC_OP_GET_CA_CERTIFICATE_LIST "NXCACertificate::getCACertificateInfoList"
#define NXSEC_OP_ADD_CA_CERTIFICATE "NXCACertificate::addCertificate"

// A certificate authority as listed: its certificate record's id, client and
// validity. As a filter, a member left at 0 selects any value.
struct _AppCACertificateInfo {
    unsigned long certificateId = 0;
    unsigned long clientId = 0;
    std::time_t validFrom = 0;
    std::time_t validTo = 0;
};

class NXCACertificate {
public:
    // The certificate authorities that `filter` selects, in the order of
    // their ids; 0 also when there is none (the list is then empty).
    static int getCACertificateInfoList(const _AppCACertificateInfo& filter, std::vector<_AppCACertificateInfo>& list,
                                        DBtran* tran);
    // Stores the certificate and private key (stored form) of the
    // certificate authority whose record is `certificateId`.
    static int addCertificate(unsigned long certificateId, const std::string& certificate,
                              const std::string& privateKey, DBtran* tran);
};
