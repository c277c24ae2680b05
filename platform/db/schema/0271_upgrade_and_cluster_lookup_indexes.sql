-- The upgrade and cluster maintenance read only the clients they act on:
-- the clients recorded at a release below a given one are found through
-- the release; the clients whose packages are behind this Hubnode's
-- release through the package rows that carry no baseline mark; the
-- decommissioned nodes of a cluster (named "<node>_Decommissioned") through
-- an index that holds those clients alone.
CREATE INDEX APP_Client_release ON APP_Client (releaseId);
CREATE INDEX kelInstalledPackages_behind ON kelInstalledPackages (ClientId) WHERE Baseline = 0;
CREATE INDEX APP_Client_decommissioned ON APP_Client (id) WHERE substr(name, -15) = '_Decommissioned';
