-- The Hubnode each client's firewall configuration leads to, when a client
-- was moved under another Hubnode name (platform/security
-- NxFwCtrlClnt::renameHubnode). No code names this table; the name is ours.
--   APP_FirewallHubnodeName  one row per client, by the compared (lower-case)
--                            form of its host name: the Hubnode name its
--                            firewall configuration names, and when it was
--                            set (seconds since 1970, UTC).

CREATE TABLE APP_FirewallHubnodeName (
    hostName TEXT NOT NULL PRIMARY KEY CHECK (length(hostName) BETWEEN 1 AND 1023),
    hubnodeName TEXT NOT NULL CHECK (length(hubnodeName) BETWEEN 1 AND 510),
    modified BIGINT NOT NULL DEFAULT 0
);
