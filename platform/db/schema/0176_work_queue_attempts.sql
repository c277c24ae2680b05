-- Attempts of a work item (platform/jobs CWorkQueueRequest): how often a
-- consumer could not finish the current submission. A failed item goes back
-- to waiting after the host's retry interval until it reaches the host's
-- attempt limit; from then on it stays failed, with its reason, until it is
-- submitted again (which starts the count anew).

ALTER TABLE WorkQueueRequest ADD COLUMN attempts INTEGER NOT NULL DEFAULT 0;
