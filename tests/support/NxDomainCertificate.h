#pragma once
// Certificates that a domain's clients hold: made by the tests from the
// domain's certificate authority as a running service stores it, so that a
// listener of the test presents what a real client presents when the
// Hubnode opens a session to it.
#include <memory>
#include <string>
#include <vector>

#include "platform/net/NXNetTls.h"
#include "support/NXTlsTestSupport.h"
#include "support/NxSqlFile.h"

// A certificate naming `addresses` and signed by the authority of the domain
// whose database is at `database`, with its private key stored under the
// domain key (which the test process has loaded). Empty, and the test
// fails, when the domain has no authority.
inline tlstest::Pair nxDomainSignedPair(const std::string& database, const std::vector<std::string>& addresses)
{
    const NxSqlRows authority =
        nxSqlRows(database, "SELECT caCertificate, caPrivateKey FROM APP_OrbisCertificate WHERE orbisId = 2");
    EXPECT_EQ(authority.size(), 1u) << "the domain has no certificate authority";
    if (authority.size() != 1)
        return {};
    const tlstest::Pair ca{authority[0][0], authority[0][1]};
    return tlstest::makeServer(&ca, {}, addresses, -3600, 24 * 3600);
}

// The serving side's TLS context of a client of that domain whose
// certificate names `addresses`.
inline std::shared_ptr<const NXNetTlsContext> nxDomainClientTls(const std::string& database,
                                                                const std::vector<std::string>& addresses)
{
    return tlstest::serverContext(nxDomainSignedPair(database, addresses));
}
