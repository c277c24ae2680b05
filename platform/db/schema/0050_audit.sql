-- The audit trail written with EvGuiAudit (platform/log/EvGuiAudit.h): one
-- row per audited operation and one row per parameter of it. No code names
-- these tables; they are read with plain SQL by whoever shows the trail.
--   EV_GuiAudit       auditTime   when the record was written, seconds
--                                 since 1970 (UTC)
--                     operationId the audited operation (a message id of
--                                 the catalogue, data/messages.tsv)
--                     userId      the user who did it (0: not known)
--                     localeId    locale of the parameters' texts
--   EV_GuiAuditParam  the parameters in order (position from 1): each a
--                     message id, its catalogue text formatted with the
--                     arguments, and the arguments as a JSON array
--                     (SELECT value FROM EV_GuiAuditParam, json_each(arguments))

CREATE TABLE EV_GuiAudit (
    id INTEGER PRIMARY KEY,
    auditTime BIGINT NOT NULL,
    operationId INTEGER NOT NULL,
    userId INTEGER NOT NULL DEFAULT 0,
    localeId BIGINT NOT NULL DEFAULT 0
);
CREATE INDEX EV_GuiAudit_time ON EV_GuiAudit (auditTime);

CREATE TABLE EV_GuiAuditParam (
    id INTEGER PRIMARY KEY,
    auditId INTEGER NOT NULL REFERENCES EV_GuiAudit (id) ON DELETE CASCADE,
    position INTEGER NOT NULL,
    messageId INTEGER NOT NULL,
    messageText TEXT NOT NULL,
    arguments TEXT NOT NULL DEFAULT '[]',
    UNIQUE (auditId, position)
);
