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
};

class NXPI_PlatformBase {
public:
    static std::string getBaseHomeDirectory();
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
