-- The domain's certificates (platform/appmodel NXOrbis, platform/security
-- NXCertificate and NXCACertificate). No code names these tables; the names
-- are ours.
--   APP_OrbisCertificate  the four certificate items of a domain (a row of
--                         APP_Orbis): the certificate authority's certificate
--                         and private key, and the domain's own certificate
--                         and private key, which the install protocol's TLS
--                         sessions present. One row per domain; an item not
--                         made yet is empty.
--   APP_Certificate       one row per certificate record: its type (2 a
--                         certificate authority), validity (seconds since the
--                         epoch) and issuing authority (a row of this table;
--                         a certificate authority names itself).
--   APP_CACertificate     the certificate and private key of a certificate
--                         authority, by the id of its certificate record.
-- Certificates are PEM text. A private key is held only in the stored,
-- encrypted form of NXPassword ("{NXPW3}..." or "{NXPW8}...") of its PEM
-- text, under the domain key: never in clear.
-- APP_ClientCertificate (the serial numbers of the certificates handed out to
-- clients and their revocation) stays as it is: it records what was handed
-- out and revoked, not the certificates themselves.

CREATE TABLE APP_OrbisCertificate (
    orbisId INTEGER PRIMARY KEY REFERENCES APP_Orbis (id),
    caCertificate TEXT NOT NULL DEFAULT '' CHECK (length(caCertificate) <= 65536),
    caPrivateKey TEXT NOT NULL DEFAULT ''
        CHECK (length(caPrivateKey) <= 65536 AND (caPrivateKey = '' OR caPrivateKey GLOB '{NXPW[38]}*')),
    orbisCertificate TEXT NOT NULL DEFAULT '' CHECK (length(orbisCertificate) <= 65536),
    orbisPrivateKey TEXT NOT NULL DEFAULT ''
        CHECK (length(orbisPrivateKey) <= 65536 AND (orbisPrivateKey = '' OR orbisPrivateKey GLOB '{NXPW[38]}*'))
);

CREATE TABLE APP_Certificate (
    id INTEGER PRIMARY KEY,
    certType INTEGER NOT NULL DEFAULT 0,
    clientId INTEGER NOT NULL DEFAULT 0,
    validFrom BIGINT NOT NULL DEFAULT 0,
    validTo BIGINT NOT NULL DEFAULT 0,
    authorityId INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX APP_Certificate_type ON APP_Certificate (certType);

CREATE TABLE APP_CACertificate (
    certificateId INTEGER PRIMARY KEY REFERENCES APP_Certificate (id),
    certificate TEXT NOT NULL CHECK (certificate <> '' AND length(certificate) <= 65536),
    privateKey TEXT NOT NULL
        CHECK (length(privateKey) <= 65536 AND privateKey GLOB '{NXPW[38]}*')
);
