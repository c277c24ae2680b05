#pragma once
// The domain's certificates as nxhubd serves with them: the domain
// certificate that its TCP sessions present, and the domain's CA certificate
// that installers and nxinstall verify it with.
//
// At each start, before it serves, nxhubd makes sure the certificates exist
// (the library's CreateCACertificate makes what is missing, in a transaction
// of its own) and writes the CA certificate to
//   <certificate directory>/domain-ca.pem
// ([Platform] sCertificateDirectory, default certs/ beside the configuration;
// the file with mode 0644, the directory with mode 0750 when made here, so
// that the service's group can read it) whenever the file does not hold it.
// When the domain certificate does not name this Hubnode's host name or a
// listen address (NXGetDomainCertificateNames: they changed since it was
// made), a new one is issued under the existing CA and a line says so: the
// CA file and the installers holding it stay valid.
// When the certificates were made anew while some of them existed (one was
// missing), the file is rewritten and a warning names it: installers given
// the old file refuse the service until they get the new one.
#include <memory>
#include <string>

#include "platform/base/CZuLibrary.h"
#include "platform/config/NXPlatformInfo.h"
#include "platform/net/NXNetTls.h"

// Prepares the certificates as above and gives the TLS context of the domain
// certificate in `tls`. A library without CreateCACertificate (the host's
// tests load a stand-in) makes none: `tls` then stays null unless the domain
// has its certificates already. `announce` receives the lines for the
// operator. False with `error` when the certificates cannot be made, written
// or used.
bool NXHubPrepareCertificates(CZuLibrary& library, const NXPlatformSettings& settings,
                              std::shared_ptr<const NXNetTlsContext>& tls, std::string& error,
                              void (*announce)(const char* format, ...));
