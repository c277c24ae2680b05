-- Client lifecycle steps that take a round trip to a client between two
-- commits here (lifecycle/NXClientLifecyclePending). A row is committed
-- before the step that cannot be taken back and removed once its outcome is
-- recorded; the next run of the same operation honours a row it finds:
--   move         the client confirmed its registration with domain `detail`
--                and still has to be removed here;
--   deconfigure  the upgrade of de-configured clients configured the client
--                at the new release and still has to de-configure it.
CREATE TABLE APP_ClientLifecyclePending (
    clientId INTEGER NOT NULL REFERENCES APP_Client (id) ON DELETE CASCADE,
    kind TEXT NOT NULL CHECK (kind IN ('move', 'deconfigure')),
    detail INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (clientId, kind)
);

-- The next run of an operation lists the clients marked for its kind.
CREATE INDEX APP_ClientLifecyclePending_kind ON APP_ClientLifecyclePending (kind, clientId);
