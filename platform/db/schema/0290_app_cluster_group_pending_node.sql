-- Nodes of a cluster-group client whose configuration the Hubnode has
-- recorded but the node has not confirmed yet (cluster/
-- NXClusterGroupPending): a row is written before the Hubnode records the
-- group on the node and removed in the transaction that records the node's
-- reply. The next console request for the group configures a mapped node
-- that is still listed here again. The group is named, not numbered: its
-- client may not exist before the Hubnode's step.
CREATE TABLE APP_ClusterGroupPendingNode (
    groupName TEXT NOT NULL COLLATE NOCASE CHECK (length(groupName) <= 510),
    physicalClientId INTEGER NOT NULL REFERENCES APP_Client (id) ON DELETE CASCADE,
    PRIMARY KEY (groupName, physicalClientId)
);
CREATE INDEX APP_ClusterGroupPendingNode_physical ON APP_ClusterGroupPendingNode (physicalClientId);
