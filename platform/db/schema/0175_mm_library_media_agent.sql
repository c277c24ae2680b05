-- The libraries a media agent is associated with (one row per library and
-- media agent). enabled 0: the media agent no longer uses the library; the
-- association stays recorded.

CREATE TABLE MM_LibraryMediaAgent (
    libraryId INTEGER NOT NULL,
    clientId INTEGER NOT NULL REFERENCES APP_Client (id),
    enabled INTEGER NOT NULL DEFAULT 1,
    PRIMARY KEY (libraryId, clientId)
);
CREATE INDEX MM_LibraryMediaAgent_client ON MM_LibraryMediaAgent (clientId);
