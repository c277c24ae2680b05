#pragma once
// The company (organization) an authcode belongs to. Company authcodes are
// stored encrypted with a fresh nonce each (APP_Company.authcode), so they
// are compared after decryption, in constant time, and the decrypted texts
// are wiped. Nothing is logged.
#include <string>

class DBtran;

// The enabled company whose authcode this is, in `companyId` (0: none, also
// for an empty authcode). 0, or the database layer's code with its text in
// `errorText`. Reads on `tran` (null: the thread's open transaction or
// autocommit).
int NXFindCompanyByAuthcode(const std::string& authcode, int& companyId, std::string& errorText, DBtran* tran);
