// Which clients use a web search server or a file cache server: the clients
// whose web search client or web console names it by its client id.
#include "platform/appmodel/ClientProperties.h"
#include "platform/base/NxFaultInjection.h"
#include "platform/db/NXDBQuery.h"
#include "platform/imdb/NxInstallManagerDBReader.h"

namespace {

// Shared lookup behind the three public checks, which differ only in the property they pass. The
// id is compared as text, so server 7 matches a stored "7" but not "07". The join drops property
// rows whose client no longer exists, and LIMIT 1 is enough because only existence matters.
int namedByOtherClient(DBtran* tran, const char* property, int serverClientId, bool& configured)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_WEB_SERVER_USERS))
        return rc;
    NXDBRows rows;
    const int rc = NXDBQuery(tran,
                             "SELECT 1 FROM APP_ClientProp p JOIN APP_Client c ON c.id = p.clientId "
                             "WHERE p.attrName = ? AND p.attrVal = ? LIMIT 1",
                             {DBValue(property), DBValue(std::to_string(serverClientId))}, &rows);
    if (rc != NXDB_OK && rc != NXDB_NO_ROW)
        return rc;
    // No matching row is a valid answer of false, not an error. On a failed query the output keeps
    // the value the caller gave it.
    configured = rc == NXDB_OK;
    return 0;
}

} // namespace

int NxInstallManagerDBReader::IsWebClientConfiguredForGivenWebServer(int clientId, bool& configured)
{
    return namedByOtherClient(m_tran, NX_PROP_WEB_SEARCH_CLIENT_SERVER_ID, clientId, configured);
}

int NxInstallManagerDBReader::IsWebConsoleConfiguredForGivenWebServer(int clientId, bool& configured)
{
    return namedByOtherClient(m_tran, NX_PROP_WEB_CONSOLE_SERVER_ID, clientId, configured);
}

int NxInstallManagerDBReader::IsWebConsoleConfiguredForGivenFileCacheServer(int clientId, bool& configured)
{
    return namedByOtherClient(m_tran, NX_PROP_WEB_CONSOLE_FILE_CACHE_ID, clientId, configured);
}
