// Saved requests waiting for the background worker, and responses stored
// for the work queue (table KelXMLRequest).
#include <ctime>
#include <utility>

#include "platform/base/NxFaultInjection.h"
#include "platform/db/NXDBQuery.h"
#include "platform/imdb/NxKelXMLRequest.h"

namespace {
// Kind of a whole request saved by the pipeline.
constexpr int kWholeRequest = 0;
} // namespace

int NxKelXMLRequest::GetUnprocessedXMLRequests(const int& id, std::vector<_KEL_XML_REQUEST>& requests)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_LIST_XML_REQUESTS))
        return rc;
    NXDBRows rows;
    const int rc = id > 0 ? NXDBQuery(m_tran,
                                      "SELECT id, requestText, origin, peerAddress, unidentified FROM KelXMLRequest "
                                      "WHERE processed = 0 AND kind = ? AND id = ?",
                                      {DBValue(kWholeRequest), DBValue(id)}, &rows)
                          : NXDBQuery(m_tran,
                                      "SELECT id, requestText, origin, peerAddress, unidentified FROM KelXMLRequest "
                                      "WHERE processed = 0 AND kind = ? ORDER BY id",
                                      {DBValue(kWholeRequest)}, &rows);
    if (rc != NXDB_OK && rc != NXDB_NO_ROW)
        return rc;
    for (const auto& row : rows) {
        _KEL_XML_REQUEST request;
        request.id = static_cast<int>(row[0].i);
        // A text that does not decrypt is listed empty: it is answered as an
        // unreadable request.
        ReadKeptText(row[1].s, request.xml);
        const long long origin = row[2].i;
        request.origin = origin == 1   ? CNMessageOrigin::LocalPeer
                         : origin == 2 ? CNMessageOrigin::RemotePeer
                                       : CNMessageOrigin::Internal;
        request.peerAddress = row[3].s;
        request.unidentified = row[4].i != 0;
        requests.push_back(std::move(request));
    }
    return NXDB_OK;
}

int NxKelXMLRequest::WQSaveRequest(int clientId, const std::string& response, int& id, const std::string& pushAddress)
{
    std::string kept;
    if (int rc = KeepText(response, kept))
        return rc;
    NXDBRows rows;
    const int rc = NXDBQuery(
        m_tran,
        "INSERT INTO KelXMLRequest (kind, origin, requestText, responseText, processed, created, "
        "pushAddress) VALUES (?, 0, '', ?, 1, ?, ?) RETURNING id",
        {DBValue(clientId), DBValue(kept), DBValue(static_cast<long long>(std::time(nullptr))), DBValue(pushAddress)},
        &rows);
    if (rc != NXDB_OK)
        return rc;
    id = static_cast<int>(rows[0][0].i);
    return NXDB_OK;
}

int NxKelXMLRequest::GetQueuedResponseIDs(int clientId, std::vector<int>& ids)
{
    // What WQSaveRequest writes: a processed record of the client with a
    // response and no request text (kept client entries carry theirs).
    NXDBRows rows;
    const int rc = NXDBQuery(m_tran,
                             "SELECT id FROM KelXMLRequest WHERE kind = ? AND kind > 0 AND requestText = '' "
                             "AND processed = 1 AND responseText IS NOT NULL ORDER BY id",
                             {DBValue(clientId)}, &rows);
    if (rc != NXDB_OK && rc != NXDB_NO_ROW)
        return rc;
    for (const auto& row : rows)
        ids.push_back(static_cast<int>(row[0].i));
    return NXDB_OK;
}

int NxKelXMLRequest::GetQueuedResponses(std::vector<_KEL_QUEUED_RESPONSE>& responses)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_LIST_QUEUED_RESPONSES))
        return rc;
    // What WQSaveRequest writes (see GetQueuedResponseIDs); a response
    // queued by the client's name is filed under kind 0.
    NXDBRows rows;
    const int rc = NXDBQuery(m_tran,
                             "SELECT id, kind, responseText FROM KelXMLRequest WHERE kind >= 0 AND requestText = '' "
                             "AND processed = 1 AND responseText IS NOT NULL ORDER BY id",
                             {}, &rows);
    if (rc != NXDB_OK && rc != NXDB_NO_ROW)
        return rc;
    for (const auto& row : rows) {
        // A text that does not decrypt is listed empty, as one that cannot
        // be read.
        _KEL_QUEUED_RESPONSE queued{static_cast<int>(row[0].i), static_cast<int>(row[1].i), {}};
        ReadKeptText(row[2].s, queued.response);
        responses.push_back(std::move(queued));
    }
    return NXDB_OK;
}
