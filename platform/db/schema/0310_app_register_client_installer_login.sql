-- Registration rows whose account is an installer's own login
-- (lifecycle/NXAutoRegister.cpp):
--   installerLogin  1 when userName and password of the client's row were
--                   taken from the login of the installer whose request
--                   named the target (UpdateAutoRegisterClientInfo with a
--                   target and a request); 0 for rows, and rules, whose
--                   account this Hubnode's registration data gave. Such an
--                   account goes only to a requester logged in as that
--                   same account.
ALTER TABLE APP_RegisterClient ADD COLUMN installerLogin INTEGER NOT NULL DEFAULT 0 CHECK (installerLogin IN (0, 1));
