-- Messages pushed to the subscribers of a message-queue subscription, kept
-- until the subscriber fetches them (platform/workflow XMLHandler: the
-- local request handler's Api::MQPushMessage and Api::MQFetchMessagesReq).
-- No code names this table; the name is ours.
--   MQ_Outbox  one row per message: the subscription it is for, its kind and
--              text (a serialised record), and when it was queued (seconds
--              since 1970, UTC). A fetched message is deleted; so is one
--              older than the handler's time limit, and the oldest of a
--              subscription beyond the handler's count limit.

CREATE TABLE MQ_Outbox (
    id INTEGER PRIMARY KEY,
    subscriptionId BIGINT NOT NULL CHECK (subscriptionId > 0),
    messageType INTEGER NOT NULL DEFAULT 0,
    messageText TEXT NOT NULL DEFAULT '',
    queued BIGINT NOT NULL DEFAULT 0
);
CREATE INDEX MQ_Outbox_subscription ON MQ_Outbox (subscriptionId, id);
CREATE INDEX MQ_Outbox_queued ON MQ_Outbox (queued);
