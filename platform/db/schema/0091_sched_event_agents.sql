-- The agent a scheduled event belongs to (platform/jobs NXScheduledEvents):
-- appTypeId 0 is an event of the client as a whole, another value an event
-- of that application type's agent on the client.

ALTER TABLE SCH_ClientEvent ADD COLUMN appTypeId INTEGER NOT NULL DEFAULT 0;
CREATE INDEX SCH_ClientEvent_agent ON SCH_ClientEvent (clientId, appTypeId);
