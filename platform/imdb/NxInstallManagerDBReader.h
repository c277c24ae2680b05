#pragma once
// Install-manager queries of the domain database, on the caller's
// transaction (may be null: each query then reads in a transaction of its
// own). Results: 0 found, 100 no row, else an error code of the database
// layer.
#include <string>

class DBtran;

class NxInstallManagerDBReader {
public:
    explicit NxInstallManagerDBReader(DBtran* tran = nullptr) : m_tran(tran) {}

    // The account of the user with that e-mail address (case ignored): the
    // domain, "/" and the user name, or the user name alone for a user of the
    // Hubnode. `account` is left as it was when no user has the address.
    int GetUserByEmail(const char* email, std::string& account);

private:
    DBtran* m_tran;
};
