// Comparison of client credentials in their stored form.
#include <string.h>

#include "foundation/NXInstallUtils.h"
#include "include/NXInstallManagerApi.h"
#include "platform/appmodel/NXClient.h"
#include "platform/log/EvRequestLog.h"

namespace {

void wipe(std::string& text)
{
    if (!text.empty())
        explicit_bzero(text.data(), text.size());
    text.clear();
}

// Compares without stopping at the first difference.
bool sameSecret(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

} // namespace

bool NXStoredPasswordsMatch(const std::string& given, const std::string& stored)
{
    if (given.empty() || stored.empty())
        return false;
    std::string plainGiven, plainStored;
    const bool match = UtilDecrypt(given.c_str(), plainGiven) == 0 && UtilDecrypt(stored.c_str(), plainStored) == 0 &&
                       !plainStored.empty() && sameSecret(plainGiven, plainStored);
    wipe(plainGiven);
    wipe(plainStored);
    return match;
}

bool NXClientPasswordMatches(NXClient& client, const std::string& given, DBtran* tran)
{
    std::string stored;
    const bool match = client.getPassword(stored, tran) == 0 && NXStoredPasswordsMatch(given, stored);
    wipe(stored);
    // The peer that presented it proved the client's own credential: its
    // request's log lines are no longer capped.
    if (match)
        EvRequestLogHold::PeerIdentified();
    return match;
}
