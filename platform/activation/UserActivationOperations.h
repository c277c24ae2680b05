#pragma once
// User activation of laptop clients: which users are activated on which
// laptops (table APP_UserClientAssoc). Every call answers a result code
// (ACTIVATE_RET) and an error text; work on a null transaction runs on its
// own (autocommit, or the thread's open transaction).
#include <string>
#include <utility>

class DBtran;

// Named operations for the fault-injection hook.
#define NXUA_OP_GET_FLAG "UserActivation::GetActivationFlag"
#define NXUA_OP_ACTIVATE "UserActivation::ActivateUser"
#define NXUA_OP_CHECK_ASSOCIATED "UserActivation::CheckIfAlreadyAssociated"
#define NXUA_OP_DEACTIVATE "UserActivation::DeactivateUser"

namespace UserActivation {

enum ACTIVATE_RET : int {
    ACTIVATE_SUCCESS = 0,
    // The request cannot be carried out: an unreadable request, an unknown
    // user or client, a user who is not activated there.
    ACTIVATE_REFUSED = 1,
    // The user is already activated on the client (activation), or on some
    // laptop (association query).
    ACTIVATE_ALREADY_ASSOCIATED = 4,
    // The client was activated for another user; it now belongs to this one.
    ACTIVATE_REASSOCIATED = 16,
    ACTIVATE_DB_ERROR = 100,
};

// Who calls the service.
enum ACTIVATE_INVOKED_FROM : int {
    ACTIVATE_FROM_CONSOLE = 0,
    ACTIVATE_FROM_INSTALL = 1,
};

using ActivateResult = std::pair<ACTIVATE_RET, std::string>;

class UserActivationOperations {
public:
    // Whether the user still has to be activated on the client: true when
    // the user (an id above 0) has no activation there.
    static ActivateResult GetActivationFlag(int userId, unsigned long clientId, int localeId, bool& needed,
                                            ACTIVATE_INVOKED_FROM from, DBtran* tran);
    // Activates the user of an App::ActivateClientReq text on its client;
    // `xml` is replaced by the answer (an App::ActivateClientResp with the
    // result code and the activation state 1 on success).
    static ActivateResult ActivateUser(std::string& xml, ACTIVATE_INVOKED_FROM from, DBtran* tran);
    // The laptops the user is activated on, as an App::AssociatedClientsResp
    // text in `answer`; OS type 1 lists every laptop, another code only the
    // laptops of that operating-system family. 4 when there is at least one,
    // 0 when none.
    static ActivateResult CheckIfAlreadyAssociated(int userId, int localeId, int osType, std::string& answer,
                                                   ACTIVATE_INVOKED_FROM from, DBtran* tran, int unused);
    // Ends the user's activation on the client; 1 when there was none.
    static ActivateResult DeactivateUser(int userId, unsigned long clientId, int localeId, DBtran* tran,
                                         ACTIVATE_INVOKED_FROM from, int unused);
};

} // namespace UserActivation
