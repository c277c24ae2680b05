-- Patch levels that clients report (platform/imdb NXInstalledPackages,
-- NxInstallManagerDBWriter):
--   kelInstalledPackages.UpdateMinor   second number of the package's update
--                                      level (UPNumber is the first).
--   kelInstalledPackages.ExtraLevel    extra level within the update (0: none).
--   kelInstalledPackages.VersionText   the version's friendly name ("SP32",
--                                      "SP32 Update 2.1", or a database
--                                      package's own version text).
--   kelThirdPartyPatch                 the third-party updates a client
--                                      reports: one row per report record,
--                                      the record's XML kept whole (the
--                                      reporting client's own data).
--   APP_ClientStaticInfo               a client's operating system and
--                                      hardware as last installed: one row
--                                      per client, copied from its row and
--                                      its property record.

ALTER TABLE kelInstalledPackages ADD COLUMN UpdateMinor INTEGER NOT NULL DEFAULT 0;
ALTER TABLE kelInstalledPackages ADD COLUMN ExtraLevel INTEGER NOT NULL DEFAULT 0;
ALTER TABLE kelInstalledPackages ADD COLUMN VersionText TEXT NOT NULL DEFAULT '' CHECK (length(VersionText) <= 255);

CREATE TABLE kelThirdPartyPatch (
    id INTEGER PRIMARY KEY,
    clientId INTEGER NOT NULL REFERENCES APP_Client (id),
    record TEXT NOT NULL,
    modified BIGINT NOT NULL DEFAULT 0
);
CREATE INDEX kelThirdPartyPatch_client ON kelThirdPartyPatch (clientId);

CREATE TABLE APP_ClientStaticInfo (
    clientId INTEGER PRIMARY KEY REFERENCES APP_Client (id),
    kelOperatingSystemId INTEGER NOT NULL DEFAULT 0,
    osInfo TEXT NOT NULL DEFAULT '',
    cpuCount INTEGER NOT NULL DEFAULT 0,
    byteOrder INTEGER NOT NULL DEFAULT 0,
    modified BIGINT NOT NULL DEFAULT 0
);
