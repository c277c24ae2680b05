-- Seed rows of the application-manager object model: the storage policy
-- "not assigned" (id 1), which new subclients start with, and the reserved
-- instance id 1 (NX_DEFAULT_INSTANCE_ID), which belongs to no agent.

INSERT INTO APP_ArchGroup (id, name) VALUES (1, 'Not Assigned');
INSERT INTO APP_InstanceName (id, name) VALUES (1, '');
