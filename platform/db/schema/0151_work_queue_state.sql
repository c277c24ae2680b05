-- The state of a work item (platform/jobs CWorkQueueRequest), so that the
-- host can take items off the queue and finish them:
--   state     0 waiting, 1 taken by a consumer, 2 failed (kept with its
--             reason until the item is submitted again)
--   revision  counts the submissions of the item; a consumer finishes the
--             revision it took, so an item submitted again while it was
--             being worked off stays waiting with the new parameter
--   taken     seconds since 1970 (UTC) when the item was last taken, else 0
--   reason    why the consumer could not finish the item (state 2)
-- A finished item is removed.

ALTER TABLE WorkQueueRequest ADD COLUMN state INTEGER NOT NULL DEFAULT 0 CHECK (state IN (0, 1, 2));
ALTER TABLE WorkQueueRequest ADD COLUMN revision INTEGER NOT NULL DEFAULT 1;
ALTER TABLE WorkQueueRequest ADD COLUMN taken BIGINT NOT NULL DEFAULT 0;
ALTER TABLE WorkQueueRequest ADD COLUMN reason TEXT NOT NULL DEFAULT '' CHECK (length(reason) <= 1024);
CREATE INDEX WorkQueueRequest_waiting ON WorkQueueRequest (state, token, id);
