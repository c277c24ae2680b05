-- A node of a cluster-group client may also wait for the confirmation of
-- its de-configuration: the Hubnode removes the node's map entry before it
-- contacts the node, so a node that did not confirm is named again only
-- through this mark (cluster/NXClusterGroupPending).
--   deconfigure  0: the node's configuration waits for its confirmation;
--                1: its de-configuration does.
ALTER TABLE APP_ClusterGroupPendingNode ADD COLUMN deconfigure INTEGER NOT NULL DEFAULT 0
    CHECK (deconfigure IN (0, 1));
