#pragma once
// The libraries of the media-management database (tables MM_Library and
// MM_LibraryMediaAgent) as a media agent's upgrade check reads them. Made
// per use; the call takes the caller's transaction and never ends it.
#include "platform/mm/NXMMDBbase.h"

class DBtran;

// Named operation for the fault-injection hook.
#define NXMM_OP_OPTICAL_LIBRARY "NXMMDBLibInfo::isOpticalLibraryConfiguredForHost"

// Library types of MM_Library.
inline constexpr int NXMM_LIBRARY_OPTICAL = 3;

class NXMMDBLibInfo : public NXMMDBbase {
public:
    // Whether an optical library uses the media agent (an enabled
    // association). 0, or an error code (getErrorCode gives it too).
    int isOpticalLibraryConfiguredForHost(int clientId, bool& configured, DBtran* tran);
};
