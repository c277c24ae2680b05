#include "platform/mm/NXMMDBHost.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/base/NxFaultInjection.h"
#include "platform/db/NXDBQuery.h"

namespace {

thread_local std::string t_lastError;

bool fits(const std::string& value, int size)
{
    return size > 0 && value.size() < static_cast<std::size_t>(size);
}

} // namespace

void MMS2BaseError::getLastError(char* text, int size)
{
    if (!text || size <= 0)
        return;
    const std::size_t n = std::min(t_lastError.size(), static_cast<std::size_t>(size - 1));
    std::memcpy(text, t_lastError.data(), n);
    text[n] = '\0';
}

void MMS2BaseError::setLastError(const char* text)
{
    t_lastError = text ? text : "";
}

bool NXMMDBHost::getMediaAgentIdxCacheLocationUserNameAndPasswd(int clientId, char* path, int pathSize,
                                                                 char* account, int accountSize, char* password,
                                                                 int passwordSize, DBtran* tran)
{
    t_lastError.clear();
    if (NxFaultInjection::check(NXMM_OP_INDEX_CACHE)) {
        t_lastError = "The media-management database is not available";
        return false;
    }
    if (!path || !account || !password) {
        t_lastError = "No buffer for the index-cache values";
        return false;
    }
    NXDBRows rows;
    std::string error;
    const int rc = NXDBQuery(tran, "SELECT path, account, password FROM MM_IndexCache WHERE clientId = ?",
                             {DBValue(clientId)}, &rows, &error);
    if (rc == NXDB_NO_ROW) {
        t_lastError = "MediaAgent [" + std::to_string(clientId) + "] has no index cache";
        return false;
    }
    if (rc != NXDB_OK) {
        t_lastError = "Failed to read the index cache: " + error;
        return false;
    }
    std::string& secret = rows[0][2].s;
    const bool ok = fits(rows[0][0].s, pathSize) && fits(rows[0][1].s, accountSize) && fits(secret, passwordSize);
    if (ok) {
        std::strcpy(path, rows[0][0].s.c_str());
        std::strcpy(account, rows[0][1].s.c_str());
        std::strcpy(password, secret.c_str());
    } else {
        t_lastError = "An index-cache value is longer than its buffer";
    }
    OPENSSL_cleanse(secret.data(), secret.size());
    return ok;
}
