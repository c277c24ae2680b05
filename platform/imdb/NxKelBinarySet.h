#pragma once
// The binary sets of the clients' installations (table kelBinarySet). On the
// caller's transaction, which it never ends.
#include <string>

class DBtran;

// Named operations for the fault-injection hook.
#define NXIM_OP_BINARY_SET_VALID "NxKelBinarySet::IsBinarySetValid"
#define NXIM_OP_BINARY_SET_ID "NxKelBinarySet::getBinSetIdFrmBinSetName"

class NxKelBinarySet {
public:
    explicit NxKelBinarySet(DBtran* tran = nullptr) : m_tran(tran) {}

    // True when the id names a binary set of the catalogue; false for id 0,
    // an unknown id, or a failed read.
    bool IsBinarySetValid(int binarySetId);
    // The id of the binary set of that name (case ignored): 0 found, 100
    // none (id untouched), anything else an error code of the database layer.
    int getBinSetIdFrmBinSetName(const std::string& name, int& binarySetId);

private:
    DBtran* m_tran;
};
