-- Work items for the product's work queue (platform/jobs CWorkQueueRequest):
-- work the library hands to consumers outside it, such as a response that
-- could not be pushed to its client.
--   id          the item's id
--   token       the work-token type (CLIENT_UPDATE_WORK_TOKEN values, e.g.
--               37 an undelivered asynchronous response)
--   clientId    the client the item is for; 0 when it is known only by name
--   clientName  the client's name when it has no id, else empty
--   flag        what the submitter passes with the item
--   param       the item's parameter message as XML
--   created     seconds since 1970 (UTC) of the latest submission
-- One item waits per token and client: a later submission for the same
-- client replaces the parameter of the waiting one.

CREATE TABLE WorkQueueRequest (
    id INTEGER PRIMARY KEY,
    token INTEGER NOT NULL,
    clientId INTEGER NOT NULL DEFAULT 0,
    clientName TEXT NOT NULL DEFAULT '' CHECK (length(clientName) <= 1024),
    flag INTEGER NOT NULL DEFAULT 0,
    param TEXT NOT NULL DEFAULT '',
    created BIGINT NOT NULL DEFAULT 0,
    CHECK (clientId > 0 OR clientName <> ''),
    UNIQUE (token, clientId, clientName)
);
