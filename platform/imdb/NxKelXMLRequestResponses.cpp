// Stored responses of saved requests (table KelXMLRequest): storing a
// response, fetching it (against the record's fetch token when one is
// given), and deleting the record.
#include <openssl/crypto.h>

#include "platform/base/NxFaultInjection.h"
#include "platform/db/NXDBQuery.h"
#include "platform/imdb/NxKelXMLRequest.h"
#include "platform/security/NXPasswordHash.h"

namespace {

// Whether `token` hashes to the stored hash, compared in constant time. A
// record without a stored hash matches no token.
bool tokenMatches(const std::string& token, const std::string& storedHash)
{
    if (storedHash.empty() || token.empty())
        return false;
    const std::string hash = NXSha256Hex(token);
    return hash.size() == storedHash.size() && CRYPTO_memcmp(hash.data(), storedHash.data(), hash.size()) == 0;
}

} // namespace

int NxKelXMLRequest::SaveResponseInDB(const int& id, const std::string& response, const std::string& pushAddress)
{
    std::string kept;
    if (int rc = KeepText(response, kept))
        return rc;
    return NXDBQuery(m_tran, "UPDATE KelXMLRequest SET responseText = ?, processed = 1, pushAddress = ? WHERE id = ?",
                     {DBValue(kept), DBValue(pushAddress), DBValue(id)}, nullptr);
}

int NxKelXMLRequest::GetXMLResponseByID(const int& id, std::string& response, const std::string* fetchToken,
                                        std::string* pushAddress)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_GET_XML_RESPONSE))
        return rc;
    NXDBRows rows;
    const int rc = NXDBQuery(m_tran, "SELECT responseText, fetchToken, pushAddress FROM KelXMLRequest WHERE id = ?",
                             {DBValue(id)}, &rows);
    if (rc != NXDB_OK)
        return rc;
    if (fetchToken && !tokenMatches(*fetchToken, rows[0][1].s))
        return NXDB_NO_ROW;
    if (rows[0][0].isNull())
        response.clear();
    else if (int unread = ReadKeptText(rows[0][0].s, response))
        return unread;
    if (pushAddress)
        *pushAddress = rows[0][2].s;
    return NXDB_OK;
}

int NxKelXMLRequest::DeleteXMLMessageByID(const int& id)
{
    return NXDBQuery(m_tran, "DELETE FROM KelXMLRequest WHERE id = ?", {DBValue(id)}, nullptr);
}
