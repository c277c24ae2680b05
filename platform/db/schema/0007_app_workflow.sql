-- Workflow definitions and the message handlers bound to them
-- (include/Db/Tbl/WF_Definition.h, App_MessageHandler.h). Date-times are
-- kept as text "YYYY-MM-DD HH:MM:SS"; a cleared one is NULL.

CREATE TABLE WF_Definition (
    WorkflowId INTEGER PRIMARY KEY,
    Name TEXT NOT NULL DEFAULT '' CHECK (length(Name) <= 510),
    ActivityId INTEGER NOT NULL DEFAULT 0,
    Description TEXT,
    Definition TEXT,
    Version INTEGER NOT NULL DEFAULT 0,
    Icon TEXT NOT NULL DEFAULT '' CHECK (length(Icon) <= 510),
    Created TEXT,
    Modified TEXT,
    userId INTEGER NOT NULL DEFAULT 0,
    AutoDeploy INTEGER NOT NULL DEFAULT 0,
    flags INTEGER NOT NULL DEFAULT 0,
    uniqueGuid TEXT NOT NULL DEFAULT '' CHECK (length(uniqueGuid) <= 512),
    revision TEXT NOT NULL DEFAULT '' CHECK (length(revision) <= 510),
    location TEXT NOT NULL DEFAULT '' CHECK (length(location) <= 512),
    Tags TEXT NOT NULL DEFAULT '' CHECK (length(Tags) <= 512),
    UserRevision INTEGER NOT NULL DEFAULT 0,
    Restricted INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX WF_Definition_name ON WF_Definition (Name);

CREATE TABLE App_MessageHandler (
    messagename TEXT NOT NULL DEFAULT '' CHECK (length(messagename) <= 2048),
    workflowname TEXT NOT NULL DEFAULT '' CHECK (length(workflowname) <= 2048),
    level TEXT NOT NULL DEFAULT '' CHECK (length(level) <= 2048),
    type TEXT NOT NULL DEFAULT '' CHECK (length(type) <= 2048),
    clientId INTEGER NOT NULL DEFAULT 0,
    enabled INTEGER NOT NULL DEFAULT 0,
    featureVersion INTEGER NOT NULL DEFAULT 0,
    timeout BIGINT NOT NULL DEFAULT 0,
    executedby TEXT NOT NULL DEFAULT '' CHECK (length(executedby) <= 2048),
    id INTEGER PRIMARY KEY,
    workflowId INTEGER NOT NULL REFERENCES WF_Definition (WorkflowId)
);
CREATE INDEX App_MessageHandler_message ON App_MessageHandler (messagename, type);
