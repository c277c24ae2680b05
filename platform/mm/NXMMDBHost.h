#pragma once
// The media-management database as the install manager reads it: the
// index-cache location of a MediaAgent and the account that reaches it
// (table MM_IndexCache of platform/db/schema/0077_mm_index_cache.sql).
// A failed call leaves its reason for MMS2BaseError::getLastError on the
// calling thread.
class DBtran;

// Named operation for the fault-injection hook.
#define NXMM_OP_INDEX_CACHE "NXMMDBHost::getMediaAgentIdxCacheLocationUserNameAndPasswd"

class NXMMDBHost {
public:
    // Copies the MediaAgent's index-cache path, its account text ("domain/user"
    // or the user name) and the account's password in its stored form into the
    // caller's buffers (each of the given size, terminated). False when the
    // MediaAgent has no index cache, a value does not fit its buffer or the
    // read failed; the buffers are then left as they were. Reads on `tran`
    // (may be null). Nothing is logged: the password is a secret.
    static bool getMediaAgentIdxCacheLocationUserNameAndPasswd(int clientId, char* path, int pathSize,
                                                               char* account, int accountSize, char* password,
                                                               int passwordSize, DBtran* tran);
};

class MMS2BaseError {
public:
    // The reason of the calling thread's last failed media-management call
    // (empty when there is none), terminated, truncated to `size`.
    static void getLastError(char* text, int size);
    static void setLastError(const char* text);
};
