#pragma once
// The media-management database as the install manager reads and writes it:
// the index-cache location of a MediaAgent and the account that reaches it
// (table MM_IndexCache of platform/db/schema/0077_mm_index_cache.sql).
// A failed call leaves its reason for MMS2BaseError::getLastError on the
// calling thread.
#include "platform/mm/NXMMDBbase.h"

class DBtran;

// Named operations for the fault-injection hook.
#define NXMM_OP_INDEX_CACHE "NXMMDBHost::getMediaAgentIdxCacheLocationUserNameAndPasswd"
#define NXMM_OP_SET_INDEX_CACHE "NXMMDBHost::setMediaAgentIndexCacheLocation"

class NXMMDBHost : public NXMMDBbase {
public:
    // Copies the MediaAgent's index-cache path, its account text ("domain/user"
    // or the user name) and the account's password in its stored form into the
    // caller's buffers (each of the given size, terminated). False when the
    // MediaAgent has no index cache, a value does not fit its buffer or the
    // read failed; the buffers are then left as they were. Reads on `tran`
    // (may be null). Nothing is logged: the password is a secret.
    static bool getMediaAgentIdxCacheLocationUserNameAndPasswd(int clientId, char* path, int pathSize, char* account,
                                                               int accountSize, char* password, int passwordSize,
                                                               DBtran* tran);
    // Records the MediaAgent's index-cache path, account text and the
    // account's password, which must be in its stored form (or empty). A
    // location with an empty path never replaces a recorded one: it is
    // written only for a MediaAgent that has none yet. 0, or an error code
    // (a password that is not in its stored form is refused by the table).
    // Nothing is logged.
    int setMediaAgentIndexCacheLocation(int clientId, char* path, char* userName, char* password, DBtran* tran);
};
