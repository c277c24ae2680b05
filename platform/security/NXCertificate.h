#pragma once
// Certificates handed out to clients (table APP_ClientCertificate), on the
// caller's transaction, which it never ends. Results: 0 success, anything
// else an error code of the database layer.

class DBtran;

// Named operation for the fault-injection hook.
#define NXSEC_OP_UNINSTALL_CERTIFICATES "NXCertificate::uninstallClientCertificates"

class NXCertificate {
public:
    // Marks every certificate of the client uninstalled (revoked), so that
    // the next revocation list carries it; 0 also when it has none.
    static int uninstallClientCertificates(unsigned long clientId, DBtran* tran);
};
