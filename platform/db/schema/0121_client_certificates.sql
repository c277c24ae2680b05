-- Certificates handed out to clients and the revocation lists exported from
-- them (platform/security NXCertificate, NxFwCtrlClnt). No code names these
-- tables; the names are ours.
--   APP_ClientCertificate  one row per certificate of a client: its serial
--                          number; revoked 1 once the client is uninstalled
--                          (the row is kept for the revocation list).
--   APP_CRLExport          one row per exported revocation list: the serial
--                          numbers of every revoked certificate, one a line.

CREATE TABLE APP_ClientCertificate (
    id INTEGER PRIMARY KEY,
    clientId INTEGER NOT NULL,
    serial TEXT NOT NULL CHECK (serial <> '' AND length(serial) <= 128),
    revoked INTEGER NOT NULL DEFAULT 0,
    revokedTime BIGINT NOT NULL DEFAULT 0,
    UNIQUE (serial)
);
CREATE INDEX APP_ClientCertificate_client ON APP_ClientCertificate (clientId);

CREATE TABLE APP_CRLExport (
    id INTEGER PRIMARY KEY,
    created BIGINT NOT NULL DEFAULT 0,
    revokedCount INTEGER NOT NULL DEFAULT 0,
    serials TEXT NOT NULL DEFAULT ''
);
