-- What the engine of a content-indexing cloud reports of itself
-- (platform/appmodel ContentIndexEngine): the URL of its administration
-- interface ("http://host:port/...") and its version text.

ALTER TABLE APP_IndexCloud ADD COLUMN adminURL TEXT NOT NULL DEFAULT '' CHECK (length(adminURL) <= 2048);
ALTER TABLE APP_IndexCloud ADD COLUMN version TEXT NOT NULL DEFAULT '' CHECK (length(version) <= 255);
