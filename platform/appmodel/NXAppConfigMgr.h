#pragma once
// The application-configuration manager: from a given release on it, not
// the install manager's own package classes, configures and de-configures
// the mail-server agents of a client. The install manager calls it to
// de-configure them; every call is recorded (table APP_AppConfigDeconfig).
// The call works in the caller's transaction and never ends it (without
// one, in a transaction of its own).

class DBtran;

// Named operation for the fault-injection hook.
#define NXACM_OP_DECONFIGURE_EXCH "NXAppConfigMgr::DeconfigureExchApptypes"

class NXAppConfigMgr {
public:
    // De-configures the mail-server agents of the client: the one of
    // `appTypeId`, or with 0 every agent of the client whose application
    // type a mail-server package installs (its default instance and what is
    // under it, then its other instances, as App_InstallHelper does), and
    // records the call with the user, the locale and how many agents it
    // de-configured. 0 on success (also when the client has no such agent),
    // else the database layer's code; what was done before the failure is
    // left to the caller's transaction to roll back.
    static int DeconfigureExchApptypes(unsigned long userId, unsigned long localeId, int appTypeId,
                                       unsigned long clientId, DBtran* tran);
};
