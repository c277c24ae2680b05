#pragma once
// Encryption of a secret into the stored form that the Hubnode hands to
// clients and reads back with NXPassword (a client's password in a request
// to the client, for one).
//
// Named operation for the fault-injection hook.
#define NXSEC_OP_KEL_ENCRYPT "kelEncrypt"

// Encrypts the terminated text `input` under the domain key into the stored
// form (version 3 of NXPassword). 0 on success: `output` is a new terminated
// text that the caller frees with delete[], `length` its character count.
// Non-zero (an NXPasswordError, or the injected code) on failure: `output`
// null, `length` 0. `storedForm` must be true (the only form there is); the
// salt and the last argument are taken for the callers and not used: the
// stored form carries a random nonce of its own.
int kelEncrypt(const char* input, char*& output, unsigned long& length, bool storedForm, const char* salt,
               void* reserved);
