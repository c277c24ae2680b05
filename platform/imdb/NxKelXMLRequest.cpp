#include "platform/imdb/NxKelXMLRequest.h"

#include <ctime>

#include "platform/base/NxFaultInjection.h"
#include "platform/db/NXDBQuery.h"
#include "platform/security/NXPasswordHash.h"

namespace {
// Bytes of randomness in a fetch token.
constexpr std::size_t kFetchTokenBytes = 32;
} // namespace

int NxKelXMLRequest::SaveRequestInDB(const int& kind, const std::string& xml, int& id, CNMessageOrigin origin,
                                     std::string* fetchToken)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_SAVE_XML_REQUEST))
        return rc;
    std::string token = NXRandomHex(kFetchTokenBytes);
    if (token.empty())
        return NXDB_E_ERROR;
    NXDBRows rows;
    int rc = NXDBQuery(m_tran,
                       "INSERT INTO KelXMLRequest (kind, origin, requestText, processed, created, fetchToken) "
                       "VALUES (?, ?, ?, 0, ?, ?) RETURNING id",
                       {DBValue(kind), DBValue(static_cast<int>(origin)), DBValue(xml),
                        DBValue(static_cast<long long>(std::time(nullptr))), DBValue(NXSha256Hex(token))},
                       &rows);
    if (rc != NXDB_OK)
        return rc;
    id = static_cast<int>(rows[0][0].i);
    if (fetchToken)
        *fetchToken = std::move(token);
    return NXDB_OK;
}

int NxKelXMLRequest::SaveRemoteRequestInDB(const std::string& peerAddress, bool identified, unsigned maxPerAddress,
                                           const std::string& xml, int& id, std::string* fetchToken)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_SAVE_XML_REQUEST))
        return rc;
    std::string token = NXRandomHex(kFetchTokenBytes);
    if (token.empty())
        return NXDB_E_ERROR;
    NXDBRows rows;
    int rc = NXDBQuery(m_tran,
                       "INSERT INTO KelXMLRequest (kind, origin, requestText, processed, created, fetchToken, "
                       "peerAddress, unidentified) SELECT 0, ?, ?, 0, ?, ?, ?, ? "
                       "WHERE ? = 0 OR (SELECT count(*) FROM KelXMLRequest WHERE peerAddress = ? AND unidentified = 1) "
                       "< ? RETURNING id",
                       {DBValue(static_cast<int>(CNMessageOrigin::RemotePeer)), DBValue(xml),
                        DBValue(static_cast<long long>(std::time(nullptr))), DBValue(NXSha256Hex(token)),
                        DBValue(peerAddress), DBValue(identified ? 0 : 1), DBValue(identified ? 0 : 1),
                        DBValue(peerAddress), DBValue(static_cast<long long>(maxPerAddress))},
                       &rows);
    if (rc != NXDB_OK)
        return rc;
    id = static_cast<int>(rows[0][0].i);
    if (fetchToken)
        *fetchToken = std::move(token);
    return NXDB_OK;
}
