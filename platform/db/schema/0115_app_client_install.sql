-- What an install records on a client's row beyond its first columns
-- (platform/appmodel NXClient):
--   installedByInstaller   1: the row was last written by a request that an
--                          installer sent.
--   dummyClient            1: a placeholder row, not yet installed; cleared
--                          when a request that is not an installer's
--                          configures the client.
--   dummyClientInstaller   1: a placeholder row made for an installer; read
--                          and cleared by the installer's request.
--   dummyForFirewall       1: a placeholder row made for a firewall set-up;
--                          cleared when the client is installed.
--   installDirHubnode, installDirMediaAgent, installDirClient
--                          the installation directory of each installation
--                          platform of the client (AppPlatformType 1, 2, 4);
--                          "N/A" when the request gave none, empty when the
--                          platform was never installed.
-- The domain (Orbis) of a client is kept in origOBId.

ALTER TABLE APP_Client ADD COLUMN installedByInstaller INTEGER NOT NULL DEFAULT 0;
ALTER TABLE APP_Client ADD COLUMN dummyClient INTEGER NOT NULL DEFAULT 0;
ALTER TABLE APP_Client ADD COLUMN dummyClientInstaller INTEGER NOT NULL DEFAULT 0;
ALTER TABLE APP_Client ADD COLUMN dummyForFirewall INTEGER NOT NULL DEFAULT 0;
ALTER TABLE APP_Client ADD COLUMN installDirHubnode TEXT NOT NULL DEFAULT '' CHECK (length(installDirHubnode) <= 1023);
ALTER TABLE APP_Client ADD COLUMN installDirMediaAgent TEXT NOT NULL DEFAULT ''
    CHECK (length(installDirMediaAgent) <= 1023);
ALTER TABLE APP_Client ADD COLUMN installDirClient TEXT NOT NULL DEFAULT '' CHECK (length(installDirClient) <= 1023);
