// Saved requests waiting for the background worker, and responses stored
// for the work queue (table KelXMLRequest).
#include <ctime>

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
                                      "SELECT id, requestText, origin FROM KelXMLRequest "
                                      "WHERE processed = 0 AND kind = ? AND id = ?",
                                      {DBValue(kWholeRequest), DBValue(id)}, &rows)
                          : NXDBQuery(m_tran,
                                      "SELECT id, requestText, origin FROM KelXMLRequest "
                                      "WHERE processed = 0 AND kind = ? ORDER BY id",
                                      {DBValue(kWholeRequest)}, &rows);
    if (rc != NXDB_OK && rc != NXDB_NO_ROW)
        return rc;
    for (const auto& row : rows) {
        _KEL_XML_REQUEST request;
        request.id = static_cast<int>(row[0].i);
        request.xml = row[1].s;
        const long long origin = row[2].i;
        request.origin = origin == 1 ? CNMessageOrigin::LocalPeer
                         : origin == 2 ? CNMessageOrigin::RemotePeer
                                       : CNMessageOrigin::Internal;
        requests.push_back(std::move(request));
    }
    return NXDB_OK;
}

int NxKelXMLRequest::WQSaveRequest(int clientId, const std::string& response, int& id)
{
    NXDBRows rows;
    const int rc = NXDBQuery(m_tran,
                             "INSERT INTO KelXMLRequest (kind, origin, requestText, responseText, processed, created) "
                             "VALUES (?, 0, '', ?, 1, ?) RETURNING id",
                             {DBValue(clientId), DBValue(response), DBValue(static_cast<long long>(std::time(nullptr)))},
                             &rows);
    if (rc != NXDB_OK)
        return rc;
    id = static_cast<int>(rows[0][0].i);
    return NXDB_OK;
}
