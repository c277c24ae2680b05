#pragma once
// The domain's certificates: the certificate authority's and the domain's
// own certificate pairs (the four certificate items of this Hubnode's domain,
// id 2), and a certificate-authority record of the Hubnode's own client
// (client 2) in the certificate tables. CreateCACertificate makes sure all of
// them exist and makes what is missing.
//
// It owns no transaction: it works on the caller's and never commits or rolls
// it back; what it stored before a failure stays for the caller to keep or
// undo. It runs on the caller's thread and takes no lock. The private keys
// it handles are in their stored, encrypted form throughout.
#include <string>

class DBtran;
