-- Seed rows of a new domain database: the row "no domain" (id 0, the parent
-- of a domain without one) and this Hubnode's own domain (id 2), known by
-- the name of the Hubnode's client (id 2) and carrying its GUID.

INSERT INTO APP_Orbis (id, number, clientId, parentId) VALUES (0, 0, 0, 0);

INSERT INTO APP_Orbis (id, number, clientId, parentId, aliasName, refTime, modified, hnGUID)
SELECT 2, 0, id, 0, name, CAST(strftime('%s', 'now') AS INTEGER), CAST(strftime('%s', 'now') AS INTEGER), GUID
FROM APP_Client WHERE id = 2;
