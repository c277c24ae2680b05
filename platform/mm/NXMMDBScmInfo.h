#pragma once
// The storage-configuration settings the media-management database keeps
// per media agent (table MM_ScmInfo). Made per use; the call takes the
// caller's transaction and never ends it.
#include "platform/mm/NXMMDBbase.h"

class DBtran;

// Named operation for the fault-injection hook.
#define NXMM_OP_DELETE_SCM_INFO "NXMMDBScmInfo::deleteScmInfo"

class NXMMDBScmInfo : public NXMMDBbase {
public:
    // Removes every setting of the media agent; 0 also when it had none, or
    // an error code (getErrorCode gives it too).
    int deleteScmInfo(int clientId, DBtran* tran);
};
