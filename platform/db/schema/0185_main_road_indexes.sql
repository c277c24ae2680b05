-- Indexes for the lookups of every install, configuration and package
-- synchronisation request, so that their cost does not grow with the
-- number of clients of the domain:
-- a client by name and host name compared without case (the index on name
-- keeps the case and cannot serve those), a client by its GUID, and the
-- servers that have a package of a given catalogue name (found from the
-- package's name, then its installed rows).
CREATE INDEX APP_Client_name_nocase ON APP_Client (name COLLATE NOCASE);
CREATE INDEX APP_Client_GUID ON APP_Client (GUID);
CREATE INDEX kelPackage_name ON kelPackage (name);
