-- A client is found by its GUID without regard to letter case: GUIDs are
-- stored in upper case, and clients and older records may give them in
-- lower case. The index compares as the lookup does; the one it replaces
-- kept the case and could not serve it.
DROP INDEX APP_Client_GUID;
CREATE INDEX APP_Client_GUID_nocase ON APP_Client (GUID COLLATE NOCASE);
