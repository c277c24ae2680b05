#pragma once
// Package ids of the product catalogue (kelPackage) that more than one place
// of the code names, and the families of them. Each is defined here once; a
// place that asks about only part of a family says why where it does.

// The base packages: the Windows file-system agent (which is the Windows
// base) and the base of the other operating systems.
inline constexpr int NX_PACKAGE_WINDOWS_BASE = 1;
inline constexpr int NX_PACKAGE_UNIX_BASE = 1002;
inline constexpr int NX_BASE_AGENT_PACKAGES[] = {NX_PACKAGE_WINDOWS_BASE, NX_PACKAGE_UNIX_BASE};

// The media-agent packages: Windows, UNIX and NetWare.
inline constexpr int NX_PACKAGE_WINDOWS_MEDIA_AGENT = 51;
inline constexpr int NX_PACKAGE_UNIX_MEDIA_AGENT = 1301;
inline constexpr int NX_PACKAGE_NETWARE_MEDIA_AGENT = 2003;
inline constexpr int NX_MEDIA_AGENT_PACKAGES[] = {NX_PACKAGE_WINDOWS_MEDIA_AGENT, NX_PACKAGE_UNIX_MEDIA_AGENT,
                                                  NX_PACKAGE_NETWARE_MEDIA_AGENT};

// The packages of the advanced file-system agent.
inline constexpr int NX_ADVANCED_FS_PACKAGES[] = {702, 1101};
