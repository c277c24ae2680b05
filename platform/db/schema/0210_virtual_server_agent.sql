-- The virtual-server agent's settings in the application-manager object
-- model (platform/appmodel/VirtualServerObjects.h). No code names these
-- columns; the names are ours.
--
-- APP_InstanceName.instanceType: the kind of an instance; for an instance
-- of the virtual-server agent the kind of hypervisor it backs up. 0 when
-- none was recorded.
--
-- APP_BackupSetName: how a backup set of the virtual-server agent finds its
-- virtual machines. vmAutoDiscover 1: machines are discovered automatically,
-- by the rule of vmAutoDiscoverType (0 none, 1 ESX server, 2 regular
-- expression, 3 resource pool, 4 datastore, 5 OS group, 6 vApp, 7 cluster,
-- 8 data center); vmAddUnassigned 1: machines that no subclient claims are
-- added to the backup set's default subclient.
--
-- APP_SubclientProp.propType: the type of a subclient property. Named
-- settings (streams, shadow copy, the virtual-server settings below) have
-- type 0. Older virtual-server agents keep a subclient's content as a list
-- of properties of type 121, one per virtual machine, named by the machine's
-- GUID; the value holds five fields separated by the byte 0x1F: the
-- machine's name, its GUID, the name of its ESX server, 1 when automatic
-- discovery found it (else 0), 1 when it is configured (else 0).
--
-- Named settings of a virtual-server subclient, in APP_SubclientProp (type
-- 0): "Backup View Level" (1 file level, 2 volume level, 3 disk level; a
-- subclient without the setting is at disk level), "VM Dynamic Content" and
-- "VM Filters" (the rule documents of the content and of the machines left
-- out), "Quiesce Guest File System" and "Perform Datastore Free Space Check"
-- (1 or 0).
--
-- APP_STXName.status bit 0x4: the agent was configured as a pseudo agent
-- (before the agent's package was installed on the client).

ALTER TABLE APP_InstanceName ADD COLUMN instanceType INTEGER NOT NULL DEFAULT 0;

ALTER TABLE APP_BackupSetName ADD COLUMN vmAutoDiscover INTEGER NOT NULL DEFAULT 0 CHECK (vmAutoDiscover IN (0, 1));
ALTER TABLE APP_BackupSetName ADD COLUMN vmAutoDiscoverType INTEGER NOT NULL DEFAULT 0;
ALTER TABLE APP_BackupSetName ADD COLUMN vmAddUnassigned INTEGER NOT NULL DEFAULT 0 CHECK (vmAddUnassigned IN (0, 1));

ALTER TABLE APP_SubclientProp ADD COLUMN propType INTEGER NOT NULL DEFAULT 0;
