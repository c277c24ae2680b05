-- Addresses of stored client-setup requests and responses (platform/imdb
-- NxKelXMLRequest):
--   peerAddress   the numeric address of the remote peer whose saved request
--                 the record holds; empty for any other record
--   unidentified  1 when no login or push-install job identified that peer
--                 when the request was saved: the Hubnode keeps only so many
--                 such records of one address at a time
--   pushAddress   when not empty, the record's response is pushed only to
--                 this address (at the client's recorded port): the response
--                 answers a request that created its client for a remote
--                 peer that nothing identified, and goes back only where
--                 that request came from

ALTER TABLE KelXMLRequest ADD COLUMN peerAddress TEXT NOT NULL DEFAULT '' CHECK (length(peerAddress) <= 64);
ALTER TABLE KelXMLRequest ADD COLUMN unidentified INTEGER NOT NULL DEFAULT 0 CHECK (unidentified IN (0, 1));
ALTER TABLE KelXMLRequest ADD COLUMN pushAddress TEXT NOT NULL DEFAULT '' CHECK (length(pushAddress) <= 64);
CREATE INDEX KelXMLRequest_unidentified ON KelXMLRequest (peerAddress) WHERE unidentified = 1;
