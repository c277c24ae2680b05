// The company an authcode belongs to, found by comparing the decrypted stored
// authcodes in constant time.
#include "platform/security/NXCompanyAuthcode.h"

#include <openssl/crypto.h>

#include "platform/db/NXDBQuery.h"
#include "platform/security/NXPassword.h"

namespace {

// The plain text of a stored secret; false when it cannot be decrypted.
bool decryptStored(const std::string& stored, std::string& plain)
{
    NXPassword password;
    unsigned long length = 0;
    // This first pass has no buffer and only learns the length.
    if (!password.decrypt(stored.c_str(), nullptr, &length))
        return false;
    // The extra byte leaves room for a terminator: a 12-character secret gets 13 bytes and is cut
    // back to 12 below.
    plain.assign(length + 1, '\0');
    if (!password.decrypt(stored.c_str(), plain.data(), &length)) {
        // A failed pass may already have written part of the secret.
        OPENSSL_cleanse(plain.data(), plain.size());
        return false;
    }
    plain.resize(length);
    return true;
}

bool sameSecret(const std::string& a, const std::string& b)
{
    // The sizes must match first, because CRYPTO_memcmp reads the same number of bytes from both
    // texts.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace

int NXFindCompanyByAuthcode(const std::string& authcode, int& companyId, std::string& errorText, DBtran* tran)
{
    companyId = 0;
    if (authcode.empty())
        return NXDB_OK;
    NXDBRows rows;
    std::string error;
    int rc = NXDBQuery(tran, "SELECT id, authcode FROM APP_Company WHERE enabled <> 0 AND authcode <> ''", {}, &rows,
                       &error);
    // NXDB_NO_ROW goes on to the loop, which then finds nothing and leaves companyId at 0.
    if (rc != NXDB_OK && rc != NXDB_NO_ROW) {
        errorText = "Failed to read the companies: " + error;
        return rc;
    }
    for (const auto& row : rows) {
        std::string plain;
        if (decryptStored(row[1].s, plain) && sameSecret(plain, authcode))
            companyId = static_cast<int>(row[0].i);
        // Wiping comes before the break, so the matching authcode is cleared too.
        OPENSSL_cleanse(plain.data(), plain.size());
        if (companyId != 0)
            break;
    }
    return NXDB_OK;
}
