-- Seed rows of a new domain database: the Hubnode's own client, id 2, on
-- the current release, with a GUID of its own (nx_new_guid(), a function
-- of the platform's database connections). Its names are placeholders
-- until the host records the configured ones.

INSERT INTO APP_Client (id, name, kelOperatingSystemId, net_hostname, client_password, refTime, modified,
                        hnHostName, clientDescription, releaseId, origOBId, GUID, displayName)
VALUES (2, 'hubnode', 2, 'localhost', '', CAST(strftime('%s', 'now') AS INTEGER),
        CAST(strftime('%s', 'now') AS INTEGER), 'localhost', 'Hubnode', 16, 2, nx_new_guid(), 'hubnode');
