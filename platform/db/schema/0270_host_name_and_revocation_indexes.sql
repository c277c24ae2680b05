-- A client found by its host name without regard to letter case (the
-- lookups of the server queries and of a client named by its host name)
-- reads one index entry instead of every client; and the export of the
-- revocation list reads the revoked certificates only, in serial order,
-- instead of every client's certificate.
CREATE INDEX APP_Client_net_hostname_nocase ON APP_Client (net_hostname COLLATE NOCASE);
CREATE INDEX APP_ClientCertificate_revoked ON APP_ClientCertificate (serial) WHERE revoked = 1;
