#pragma once
// Facts of the local installation: the current installation instance, its
// directories, and this Hubnode's names and Orbis id. They come from the
// configuration store (section and key names are listed in NXPlatformInfo.h);
// a fact that is not configured is empty (0 for the Orbis id).
#include <string>

class NXPI_Focus {
public:
    // Name of the current installation instance: the one set with setFocus,
    // else the configured one.
    static std::string getFocus();
    // Makes `instance` the process-wide current instance; an empty name goes
    // back to the configured one.
    static void setFocus(const std::string& instance);
    // The instance set with setFocus; empty when none is (the configured one
    // is current then). setFocus with it puts the focus back as it was.
    static std::string getFocusOverride();
};

class NXPI_PlatformBase {
public:
    // Where the installation's run-time libraries live: [Platform] sBaseHome,
    // else the directory of the platform library itself (the programs' own
    // library directory, in the build tree and in an installed copy alike).
    static std::string getBaseHomeDirectory();
    // The directory that the platform library was loaded from; empty when the
    // loader does not say.
    static std::string getLibraryDirectory();
    // The data files of an installed copy (make install): share/nxinstallmgr
    // beside its library directory, when that holds the schema files; empty
    // when the programs run from their build tree.
    static std::string getInstalledDataDirectory();
    // Installation directory of the product.
    static std::string getPelorusDirectory();
    static std::string getHubnodeHostClientName();
    static std::string getHubnodeHostHostName();
};

// The local Hubnode: the facts of the platform base and the id of its Orbis.
class NXPI_HubnodeHost : public NXPI_PlatformBase {
public:
    static int getOrbisId();
};

class DBtran;

// The domain database of this Hubnode: [Database] sInstance (the database file
// for the embedded database).
class NXPI_DataBase {
public:
    static std::string getInstance();
};

// Named operation for the fault-injection hook.
#define NXPI_OP_GET_OEM_ID "NXPI_OEM::getOEMID"

// The OEM identity of this installation: [Hubnode] nOemId (default 1) and
// sOemName (default empty).
class NXPI_OEM {
public:
    // The default of nOemId: the host's key table shows this same constant.
    static constexpr unsigned long kDefaultOemId = 1;

    // True with the OEM id; false with getLastError telling why. The first
    // argument and the transaction are accepted for the callers.
    bool getOEMID(int unused, int& oemId, DBtran* tran);
    // True with the name of the OEM id (empty when none is configured).
    bool getOemName(int oemId, std::string& name, int unused, DBtran* tran);
    int getLastError() const { return m_lastError; }

private:
    int m_lastError = 0;
};
