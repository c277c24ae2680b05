// The service-account steps those handlers share: the account's defaults, the
// application type a read back needs and the account written into a response.
#include "packages/NXAgentAccount.h"

#include "foundation/NXInstallLog.h"
#include "platform/imdb/NxInstallManagerDBReader.h"

using Common::UserPassword;

void NXFillAgentAccountDefaults(UserPassword* account)
{
    // NXAgentAccountOf yields null when the node or its account is absent, so its result can be
    // passed straight in and nothing is written.
    if (!account)
        return;
    if (!account->isSet(UserPassword::userName))
        account->setstring(UserPassword::userName, "");
    if (!account->isSet(UserPassword::password)) {
        bstring empty;
        account->setpstringobject(UserPassword::password, empty);
    }
}

bool NXResolveConfiguredAppType(DBtran* tran, unsigned long clientId, int packageId, int& appType, NXKelLog& log)
{
    // Zero means "not resolved yet", so a type that the install already found is kept and costs no
    // database read.
    if (appType != 0)
        return true;
    int configured = 0;
    int status = 0;
    const int rc = NxInstallManagerDBReader(tran).GetConfiguredApptypeForGivenPackageAndClient(
        static_cast<int>(clientId), packageId, configured, status);
    // A read that succeeds but yields 0 means the package is not configured. Nothing is assigned
    // to appType before this test, so it stays 0 on failure.
    if (rc != 0 || configured == 0) {
        log.LogMessageV("NXResolveConfiguredAppType", NX_LOG_ERROR,
                        "No application type of package [%d] is configured on client [%lu]. Error %d", packageId,
                        clientId, rc);
        return false;
    }
    appType = configured;
    return true;
}

void NXWriteAgentAccount(UserPassword& account, const std::string& user, const std::string* domain,
                         const std::string& storedPassword, bool withPassword)
{
    account.setstring(UserPassword::userName, user);
    if (domain)
        account.setstring(UserPassword::domainName, *domain);
    // The password field is written in both cases, so a response without the password carries an
    // explicitly empty one rather than an unset field.
    bstring password;
    password = withPassword ? storedPassword : std::string();
    account.setpstringobject(UserPassword::password, password);
}
