-- Stored client-setup requests and their responses (platform/imdb
-- NxKelXMLRequest): requests saved to be processed in the background, and
-- the client entries of install and uninstall requests kept as a record.
--   id            the record id handed back to the requester
--   kind          what the saver passes: 0 for a whole request saved by the
--                 pipeline, the client id for a client entry kept by the
--                 client worker
--   origin        where the request came from (0 internal, 1 local peer,
--                 2 remote peer); a request read back gets it again
--   requestText   what the row is: kind 0 with a text, a request saved by
--                 the pipeline; kind > 0 with a text, the client entry of
--                 that client kept as a record; an empty text, an answer
--                 queued for the work queue's push (kind: the client's id,
--                 0 when queued by the client's name). A text is written as
--                 {NXKEPT} followed by the text encrypted under the domain
--                 key; one without the tag was written in clear by an
--                 earlier version, with passwords in their stored form
--   responseText  the answer stored under the same id (NULL: none yet),
--                 kept the same way (the empty text stays empty)
--   processed     1 once the response is stored
--   created       seconds since 1970 (UTC)
--   fetchToken    SHA-256 (hex) of the random token given out with the
--                 record, which the client that fetches a kept response
--                 presents; the token itself is never stored

CREATE TABLE KelXMLRequest (
    id INTEGER PRIMARY KEY,
    kind INTEGER NOT NULL DEFAULT 0,
    origin INTEGER NOT NULL DEFAULT 0 CHECK (origin IN (0, 1, 2)),
    requestText TEXT NOT NULL,
    responseText TEXT,
    processed INTEGER NOT NULL DEFAULT 0,
    created BIGINT NOT NULL DEFAULT 0,
    fetchToken TEXT NOT NULL DEFAULT '' CHECK (fetchToken = '' OR length(fetchToken) = 64)
);
CREATE INDEX KelXMLRequest_unprocessed ON KelXMLRequest (processed, id);
