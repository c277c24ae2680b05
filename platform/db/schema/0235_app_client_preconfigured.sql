-- The pre-configured mark of a client (platform/appmodel NXClient):
--   preConfigured   1: the client was registered from a pre-image (a machine
--                   installed from an image) and has not been docked yet;
--                   cleared once the machine took its dock.
ALTER TABLE APP_Client ADD COLUMN preConfigured INTEGER NOT NULL DEFAULT 0;
