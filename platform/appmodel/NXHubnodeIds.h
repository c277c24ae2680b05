#pragma once
// The Hubnode's own client record: every domain database holds it under this
// id (created with the domain), and the Hubnode itself is the client of
// that id in every request.
inline constexpr unsigned long NX_HUBNODE_CLIENT_ID = 2;

// This domain's own id among the domains it knows (APP_OrbisInfo, and the
// target of an auto-registration that stays here): 2 in every domain
// database, as 0 means no target and 1 a refused one.
inline constexpr int NX_LOCAL_ORBIS_ID = 2;
