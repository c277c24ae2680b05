-- The mail profile and mailbox an Exchange mailbox agent's instance uses
-- (MsExchangeMBoxInstance in platform/appmodel/NXAppObjects.h reads them).

ALTER TABLE APP_InstanceName ADD COLUMN profileName TEXT NOT NULL DEFAULT '' CHECK (length(profileName) <= 510);
ALTER TABLE APP_InstanceName ADD COLUMN mailboxName TEXT NOT NULL DEFAULT '' CHECK (length(mailboxName) <= 510);
