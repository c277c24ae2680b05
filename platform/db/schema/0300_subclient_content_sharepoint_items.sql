-- SharePoint item entries of a subclient's content (APP_SubclientContent
-- kind 21): an item's description (<EVGui_SharePointItem .../>), kept beside
-- the path kinds 1, 2 and 3. SQLite cannot widen a CHECK in place, so the
-- table is made again with the wider check and its rows copied over.
--
-- Rows stored before with kind 1 whose text is such an item entry were never
-- paths: they become kind 21 (kept once where the subclient has the same
-- entry as kind 21 already). Every other row keeps its kind.
CREATE TABLE APP_SubclientContent_new (
    id INTEGER PRIMARY KEY,
    subclientId INTEGER NOT NULL REFERENCES APP_Subclient (id) ON DELETE CASCADE,
    kind INTEGER NOT NULL CHECK (kind IN (1, 2, 3, 21)),
    path TEXT NOT NULL CHECK (path <> '' AND length(path) <= 4095),
    UNIQUE (subclientId, kind, path)
);

INSERT OR IGNORE INTO APP_SubclientContent_new (id, subclientId, kind, path)
SELECT id, subclientId,
       CASE WHEN kind = 1 AND path LIKE '<EVGui_SharePointItem %' THEN 21 ELSE kind END, path
FROM APP_SubclientContent
ORDER BY id;

DROP TABLE APP_SubclientContent;
ALTER TABLE APP_SubclientContent_new RENAME TO APP_SubclientContent;
