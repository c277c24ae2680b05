// Stored client-setup requests and their responses (table KelXMLRequest):
// the kept, encrypted form of their texts, and the saving of a request with
// its fetch token.
#include "platform/imdb/NxKelXMLRequest.h"

#include <ctime>
#include <functional>
#include <vector>

#include "platform/base/NxFaultInjection.h"
#include "platform/db/NXDBQuery.h"
#include "platform/security/NXPasswordHash.h"
#include "platform/security/NXStoredSecret.h"

namespace {
// Bytes of randomness in a fetch token.
constexpr std::size_t kFetchTokenBytes = 32;
} // namespace

int NxKelXMLRequest::KeepText(const std::string& text, std::string& kept)
{
    kept.clear();
    if (text.empty())
        return NXDB_OK;
    // The text is encrypted as a C string: one with a NUL in it would be kept
    // cut short, so it is refused whole.
    if (text.find('\0') != std::string::npos)
        return NXDB_E_FORMAT;
    std::string stored;
    if (!NXEncryptText(text.c_str(), stored))
        return NXDB_E_ERROR;
    kept.reserve(NX_KEPT_TEXT_TAG.size() + stored.size());
    kept.append(NX_KEPT_TEXT_TAG).append(stored);
    return NXDB_OK;
}

int NxKelXMLRequest::ReadKeptText(const std::string& kept, std::string& text)
{
    if (!kept.starts_with(NX_KEPT_TEXT_TAG)) {
        text = kept;
        return NXDB_OK;
    }
    if (NXDecryptText(kept.substr(NX_KEPT_TEXT_TAG.size()), text))
        return NXDB_OK;
    return NXDB_E_ERROR;
}

namespace {

// The text of a failure to keep a text (KeepText's result).
std::string keepFailure(int rc)
{
    return rc == NXDB_E_FORMAT ? "the text holds a NUL character" : "the text could not be encrypted";
}

} // namespace

int NxKelXMLRequest::InsertWithFetchToken(std::string_view sql,
                                          const std::function<std::vector<DBValue>(DBValue)>& values, int& id,
                                          std::string* fetchToken, std::string* error)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_SAVE_XML_REQUEST)) {
        if (error)
            *error = "injected failure of the save";
        return rc;
    }
    // The row keeps only the token's hash; the token itself goes to the
    // requester, who fetches the answer with it.
    std::string token = NXRandomHex(kFetchTokenBytes);
    if (token.empty()) {
        if (error)
            *error = "no fetch token could be made";
        return NXDB_E_ERROR;
    }
    NXDBRows rows;
    const std::vector<DBValue> bound = values(DBValue(NXSha256Hex(token)));
    int rc = NXDBQuery(m_tran, sql, bound, &rows, error);
    if (rc != NXDB_OK)
        return rc;
    id = static_cast<int>(rows[0][0].i);
    if (fetchToken)
        *fetchToken = std::move(token);
    return NXDB_OK;
}

int NxKelXMLRequest::SaveRequestInDB(const int& kind, const std::string& xml, int& id, CNMessageOrigin origin,
                                     std::string* fetchToken, std::string* error)
{
    std::string kept;
    if (int rc = KeepText(xml, kept)) {
        if (error)
            *error = keepFailure(rc);
        return rc;
    }
    return InsertWithFetchToken(
        "INSERT INTO KelXMLRequest (kind, origin, requestText, processed, created, fetchToken) "
        "VALUES (?, ?, ?, 0, ?, ?) RETURNING id",
        [&](DBValue tokenHash) -> std::vector<DBValue> {
            return {DBValue(kind), DBValue(static_cast<int>(origin)), DBValue(kept),
                    DBValue(static_cast<long long>(std::time(nullptr))), std::move(tokenHash)};
        },
        id, fetchToken, error);
}

int NxKelXMLRequest::UnidentifiedRequestsStored(const std::string& peerAddress, unsigned& stored, std::string* error)
{
    NXDBRows rows;
    const int rc = NXDBQuery(m_tran, "SELECT count(*) FROM KelXMLRequest WHERE peerAddress = ? AND unidentified = 1",
                             {DBValue(peerAddress)}, &rows, error);
    if (rc != NXDB_OK)
        return rc;
    stored = static_cast<unsigned>(rows[0][0].i);
    return NXDB_OK;
}

int NxKelXMLRequest::SaveRemoteRequestInDB(const std::string& peerAddress, bool identified, unsigned maxPerAddress,
                                           unsigned storedNow, const std::string& xml, int& id, std::string* fetchToken,
                                           std::string* error)
{
    // One too many by the caller's reading is refused before it costs an
    // encryption or the writers' turn.
    if (!identified && storedNow >= maxPerAddress)
        return NXDB_NO_ROW;
    std::string kept;
    if (int rc = KeepText(xml, kept)) {
        if (error)
            *error = keepFailure(rc);
        return rc;
    }
    return InsertWithFetchToken(
        "INSERT INTO KelXMLRequest (kind, origin, requestText, processed, created, fetchToken, "
        "peerAddress, unidentified) SELECT 0, ?, ?, 0, ?, ?, ?, ? "
        "WHERE ? = 0 OR (SELECT count(*) FROM KelXMLRequest WHERE peerAddress = ? AND unidentified = 1) "
        "< ? RETURNING id",
        [&](DBValue tokenHash) -> std::vector<DBValue> {
            return {DBValue(static_cast<int>(CNMessageOrigin::RemotePeer)),
                    DBValue(kept),
                    DBValue(static_cast<long long>(std::time(nullptr))),
                    std::move(tokenHash),
                    DBValue(peerAddress),
                    DBValue(identified ? 0 : 1),
                    DBValue(identified ? 0 : 1),
                    DBValue(peerAddress),
                    DBValue(static_cast<long long>(maxPerAddress))};
        },
        id, fetchToken, error);
}
