-- Settings of the mail-server agents kept beside their instances and
-- subclients.
--
-- xmlPropsScrambled: the web-server credentials of the resource-management
-- agent for Exchange (InstanceTypeSRMAgent in
-- platform/appmodel/NXAppObjects.h), kept only in the encrypted form of the
-- domain key; empty when none was stored.
--
-- APP_ExchArchiverRule: the message classes the mailbox archiver's
-- subclient archives (MsXchgArchiverSubclient), in their order.

ALTER TABLE APP_InstanceName ADD COLUMN xmlPropsScrambled TEXT NOT NULL DEFAULT ''
    CHECK (length(xmlPropsScrambled) <= 16383 AND (xmlPropsScrambled = '' OR xmlPropsScrambled GLOB '{NXPW[38]}*'));

CREATE TABLE APP_ExchArchiverRule (
    subclientId INTEGER NOT NULL REFERENCES APP_Subclient (id) ON DELETE CASCADE,
    position INTEGER NOT NULL,
    messageClass TEXT NOT NULL CHECK (messageClass <> '' AND length(messageClass) <= 254),
    PRIMARY KEY (subclientId, position)
);
