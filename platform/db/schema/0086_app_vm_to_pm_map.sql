-- Which physical machines a virtual (cluster) client runs on (platform/imdb
-- NxAPP_VMToPMMap): one row per virtual client and physical client.

CREATE TABLE APP_VMToPMMap (
    virtualClientId INTEGER NOT NULL REFERENCES APP_Client (id),
    physicalClientId INTEGER NOT NULL REFERENCES APP_Client (id),
    modified BIGINT NOT NULL DEFAULT 0,
    PRIMARY KEY (virtualClientId, physicalClientId)
);
CREATE INDEX APP_VMToPMMap_physical ON APP_VMToPMMap (physicalClientId);
