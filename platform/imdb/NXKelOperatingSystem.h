#pragma once
// The operating systems of the install-manager catalogue (table
// kelOperatingSystem): one row per id with four texts (type, subtype,
// platform type, version), and the family tests the install rules make on
// them. On the caller's transaction, which it never ends. Results: 0 success
// (outputs valid only then), 100 no such operating system or client (outputs
// untouched), anything else an error code of the database layer.
#include <string>

class DBtran;

// Named operations for the fault-injection hook.
#define NXIM_OP_OS_ID "NXKelOperatingSystem::GetKELOperatingSystemID"
#define NXIM_OP_OS_INFO "NXKelOperatingSystem::GetKELOperatingSystemInforFromOsID"
#define NXIM_OP_OS_INFO_BY_CLIENT "NXKelOperatingSystem::GetKELOperatingSystemInfoByClientId"
#define NXIM_OP_OS_FAMILY "NXKelOperatingSystem::family" // GetOSType and the Is... tests

// GetOSType codes.
enum NXKelOSType : int {
    NXKEL_OSTYPE_ANY = 1, // none of the families below
    NXKEL_OSTYPE_WINDOWS = 2,
    NXKEL_OSTYPE_UNIX = 3,
};

class NXKelOperatingSystem {
public:
    explicit NXKelOperatingSystem(DBtran* tran = nullptr) : m_tran(tran) {}

    // The id of the operating system with these texts (case ignored). With
    // `anyVersion`, a row whose version is "Any" stands for every version of
    // its type, subtype and platform that has no row of its own. Of rows
    // with the same texts the lowest id answers.
    int GetKELOperatingSystemID(const std::string& osType, const std::string& osSubType,
                                const std::string& platformType, const std::string& osVersion, bool anyVersion,
                                int& osId);
    // The four texts of an operating system.
    int GetKELOperatingSystemInforFromOsID(std::string& osType, std::string& osSubType, std::string& platformType,
                                           std::string& osVersion, int osId);
    // The four texts and the id of a client's operating system (`osId` may
    // be null).
    int GetKELOperatingSystemInfoByClientId(int clientId, std::string& osType, std::string& osSubType,
                                            std::string& platformType, std::string& osVersion, int* osId);
    // The family code of an operating system (NXKelOSType).
    int GetOSType(int osId, int& osType);

    // Family tests: `answer` tells whether the operating system is one.
    int IsWindows(int osId, bool& answer);
    // Windows of version 6.0 (Server 2008) or later.
    int IsWindows2008OrHigher(int osId, bool& answer);
    int IsUnix(int osId, bool& answer);
    int IsLinux(int osId, bool& answer);
    int IsLinuxIA64(int osId, bool& answer);
    int IsLinuxMainFrame(int osId, bool& answer);
    int IsAIX(int osId, bool& answer);
    int IsSolaris(int osId, bool& answer);
    int IsHP(int osId, bool& answer);
    int IsTRU64(int osId, bool& answer);
    int IsNetware(int osId, bool& answer);
    int IsNAS(int osId, bool& answer);

    struct Texts {
        std::string osType, osSubType, platformType, osVersion;
    };

private:
    int texts(int osId, Texts& out);
    template <class Test>
    int test(int osId, bool& answer, Test&& is);

    DBtran* m_tran;
};
