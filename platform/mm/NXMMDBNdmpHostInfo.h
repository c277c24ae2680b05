#pragma once
// The NDMP hosts of the media-management database (table MM_NDMPHost of
// platform/db/schema/0226_mm_ndmp_hosts.sql): one per client and host
// operating-system type. Made per use; every call takes the caller's
// transaction last and never ends it. Results: 0 success, anything else an
// error code (of the database layer or of NXMMDBbase.h), which getErrorCode
// also gives; the reason is left for getLastError. Nothing is logged: the
// records carry a password.
#include "platform/mm/MMSRecords.h"
#include "platform/mm/NXMMDBbase.h"

class DBtran;

// Named operations for the fault-injection hook.
#define NXMM_OP_ADD_NDMP_HOST "NXMMDBNdmpHostInfo::addNDMPHost"
#define NXMM_OP_DELETE_NDMP_HOST "NXMMDBNdmpHostInfo::deleteNDMPHost"
#define NXMM_OP_GET_NDMP_HOST "NXMMDBNdmpHostInfo::getNDMPHostInfoByClientIdAndOSType"

// The client already has an NDMP host of that operating-system type.
inline constexpr int NXMM_E_NDMP_HOST_EXISTS = 264;
// The client has no NDMP host of that operating-system type.
inline constexpr int NXMM_E_NO_SUCH_NDMP_HOST = 265;

class NXMMDBNdmpHostInfo : public NXMMDBbase {
public:
    // Records the host of the request's host message; `ndmpHostId` gets the
    // new row's id. NXMM_E_NDMP_HOST_EXISTS when the client has a host of
    // that type already (the row is left as it is); NXMM_E_BAD_ARGUMENT for
    // a text that is not terminated inside its field, an empty host name or
    // a password that is not in its stored form.
    int addNDMPHost(MMAddNdmpHostReq& request, int& ndmpHostId, DBtran* tran);
    // Removes the client's host of the request's operating-system type (the
    // host name must be the recorded one). 0 also when there is none.
    int deleteNDMPHost(MMDeleteNdmpHostReq& request, DBtran* tran);
    // Fills the response's host message from the client's host of that
    // type; NXMM_E_NO_SUCH_NDMP_HOST when it has none. The response is
    // zeroed first.
    int getNDMPHostInfoByClientIdAndOSType(int clientId, int osType, MMGetNDMPHostResp& response, DBtran* tran);
};
