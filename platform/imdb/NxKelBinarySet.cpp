// The binary sets of the clients' installations (kelBinarySet): checked and
// looked up by name.
#include "platform/imdb/NxKelBinarySet.h"

#include "platform/base/NxFaultInjection.h"
#include "platform/db/NXDBQuery.h"

// Looks up kelBinarySet on m_tran in two ways: by id, where a failed read and an unknown id both
// give false, and by name, where the query's code is returned so the two can be told apart.
bool NxKelBinarySet::IsBinarySetValid(int binarySetId)
{
    if (NxFaultInjection::check(NXIM_OP_BINARY_SET_VALID))
        return false;
    NXDBRows rows;
    return binarySetId != 0 &&
           NXDBQuery(m_tran, "SELECT 1 FROM kelBinarySet WHERE id = ?", {DBValue(binarySetId)}, &rows) == NXDB_OK;
}

int NxKelBinarySet::getBinSetIdFrmBinSetName(const std::string& name, int& binarySetId)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_BINARY_SET_ID))
        return rc;
    NXDBRows rows;
    // Id 0 is left out, in line with IsBinarySetValid, which refuses it.
    int rc = NXDBQuery(m_tran, "SELECT id FROM kelBinarySet WHERE name = ? AND id <> 0", {DBValue(name)}, &rows);
    if (rc == NXDB_OK)
        binarySetId = static_cast<int>(rows[0][0].i);
    return rc;
}
