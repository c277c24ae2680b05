-- Seed rows of a new domain database: the Hubnode's own client, id 2, on
-- the current release, with a GUID of its own. Its names are placeholders
-- until the host records the configured ones.

WITH g (h) AS (SELECT lower(hex(randomblob(16))))
INSERT INTO APP_Client (id, name, kelOperatingSystemId, net_hostname, client_password, refTime, modified,
                        hnHostName, clientDescription, releaseId, origOBId, GUID, displayName)
SELECT 2, 'hubnode', 2, 'localhost', '', CAST(strftime('%s', 'now') AS INTEGER),
       CAST(strftime('%s', 'now') AS INTEGER), 'localhost', 'Hubnode', 16, 2,
       substr(h, 1, 8) || '-' || substr(h, 9, 4) || '-4' || substr(h, 14, 3) || '-' || substr(h, 17, 4) || '-' ||
           substr(h, 21, 12),
       'hubnode'
FROM g;
