#pragma once
// The Hubnode's own ids and its release.
//
// The Hubnode's own client record: every domain database holds it under this
// id (created with the domain), and the Hubnode itself is the client of
// that id in every request.
inline constexpr unsigned long NX_HUBNODE_CLIENT_ID = 2;

// This domain's own id among the domains it knows (APP_OrbisInfo, and the
// target of an auto-registration that stays here): 2 in every domain
// database, as 0 means no target and 1 a refused one.
inline constexpr int NX_LOCAL_ORBIS_ID = 2;

// The release this Hubnode runs and installs: its id, release string and
// build. The Hubnode reports it for itself, upgrades the clients recorded
// below it, and expects it of the clients it discovers.
inline constexpr int NX_CURRENT_RELEASE_ID = 16;
inline constexpr const char* NX_CURRENT_RELEASE_STRING = "11";
inline constexpr const char* NX_CURRENT_BUILD_STRING = "BUILD80";
