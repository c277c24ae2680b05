// Stored client-setup requests and their responses (KelXMLRequest): requests
// saved, local or from a remote peer.
#include "platform/imdb/NxKelXMLRequest.h"

#include <ctime>
#include <functional>
#include <vector>

#include "platform/base/NxFaultInjection.h"
#include "platform/db/NXDBQuery.h"
#include "platform/security/NXPasswordHash.h"

namespace {
// Bytes of randomness in a fetch token.
constexpr std::size_t kFetchTokenBytes = 32;
} // namespace

int NxKelXMLRequest::InsertWithFetchToken(std::string_view sql,
                                          const std::function<std::vector<DBValue>(DBValue)>& values, int& id,
                                          std::string* fetchToken)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_SAVE_XML_REQUEST))
        return rc;
    // The row keeps only the token's hash; the token itself goes to the
    // requester, who fetches the answer with it.
    std::string token = NXRandomHex(kFetchTokenBytes);
    if (token.empty())
        return NXDB_E_ERROR;
    NXDBRows rows;
    const std::vector<DBValue> bound = values(DBValue(NXSha256Hex(token)));
    int rc = NXDBQuery(m_tran, sql, bound, &rows);
    if (rc != NXDB_OK)
        return rc;
    id = static_cast<int>(rows[0][0].i);
    if (fetchToken)
        *fetchToken = std::move(token);
    return NXDB_OK;
}

int NxKelXMLRequest::SaveRequestInDB(const int& kind, const std::string& xml, int& id, CNMessageOrigin origin,
                                     std::string* fetchToken)
{
    return InsertWithFetchToken(
        "INSERT INTO KelXMLRequest (kind, origin, requestText, processed, created, fetchToken) "
        "VALUES (?, ?, ?, 0, ?, ?) RETURNING id",
        [&](DBValue tokenHash) -> std::vector<DBValue> {
            return {DBValue(kind), DBValue(static_cast<int>(origin)), DBValue(xml),
                    DBValue(static_cast<long long>(std::time(nullptr))), std::move(tokenHash)};
        },
        id, fetchToken);
}

int NxKelXMLRequest::SaveRemoteRequestInDB(const std::string& peerAddress, bool identified, unsigned maxPerAddress,
                                           const std::string& xml, int& id, std::string* fetchToken)
{
    return InsertWithFetchToken(
        "INSERT INTO KelXMLRequest (kind, origin, requestText, processed, created, fetchToken, "
        "peerAddress, unidentified) SELECT 0, ?, ?, 0, ?, ?, ?, ? "
        "WHERE ? = 0 OR (SELECT count(*) FROM KelXMLRequest WHERE peerAddress = ? AND unidentified = 1) "
        "< ? RETURNING id",
        [&](DBValue tokenHash) -> std::vector<DBValue> {
            return {DBValue(static_cast<int>(CNMessageOrigin::RemotePeer)),
                    DBValue(xml),
                    DBValue(static_cast<long long>(std::time(nullptr))),
                    std::move(tokenHash),
                    DBValue(peerAddress),
                    DBValue(identified ? 0 : 1),
                    DBValue(identified ? 0 : 1),
                    DBValue(peerAddress),
                    DBValue(static_cast<long long>(maxPerAddress))};
        },
        id, fetchToken);
}
