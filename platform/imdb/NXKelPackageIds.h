#pragma once
// Package ids of the product catalogue (kelPackage) that more than one place
// of the code names, and the families of them. Each is defined here once; a
// place that asks about only part of a family says why where it does.

// The base agents: the Windows file-system agent (which is the Windows
// base) and the base of the other operating systems, and the seed package
// each stands on (2 for Windows, 1003 for the others).
inline constexpr int NX_PACKAGE_WINDOWS_BASE = 1;
inline constexpr int NX_PACKAGE_UNIX_BASE = 1002;
inline constexpr int NX_PACKAGE_WINDOWS_BASE_SEED = 2;
inline constexpr int NX_PACKAGE_UNIX_BASE_SEED = 1003;
// Which packages run a client's listener: installing one of them registers
// the client, and a client that reports one of them listens for the Hubnode.
inline constexpr int NX_LISTENER_BASE_PACKAGES[] = {NX_PACKAGE_WINDOWS_BASE, NX_PACKAGE_UNIX_BASE};
// Which packages make up the base layer that every other package of a client
// stands on: the base agents and their seeds (IsBasePackage,
// GetAllBasePackages, in this order).
inline constexpr int NX_BASE_LAYER_PACKAGES[] = {NX_PACKAGE_WINDOWS_BASE, NX_PACKAGE_UNIX_BASE,
                                                 NX_PACKAGE_UNIX_BASE_SEED, NX_PACKAGE_WINDOWS_BASE_SEED};

// Packages that several places name by their id: the SharePoint agent, the
// Exchange database agent and the SRM server (the analytics package).
inline constexpr int NX_PACKAGE_SHAREPOINT_AGENT = 101;
inline constexpr int NX_PACKAGE_EXCHANGE_DATABASE_AGENT = 151;
inline constexpr int NX_PACKAGE_SRM_SERVER = 401;

// The media-agent packages: Windows, UNIX and NetWare.
inline constexpr int NX_PACKAGE_WINDOWS_MEDIA_AGENT = 51;
inline constexpr int NX_PACKAGE_UNIX_MEDIA_AGENT = 1301;
inline constexpr int NX_PACKAGE_NETWARE_MEDIA_AGENT = 2003;
inline constexpr int NX_MEDIA_AGENT_PACKAGES[] = {NX_PACKAGE_WINDOWS_MEDIA_AGENT, NX_PACKAGE_UNIX_MEDIA_AGENT,
                                                  NX_PACKAGE_NETWARE_MEDIA_AGENT};

// The packages of the advanced file-system agent.
inline constexpr int NX_ADVANCED_FS_PACKAGES[] = {702, 1101};
