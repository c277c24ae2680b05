#pragma once
// The Hubnode's own client record: every domain database holds it under this
// id (created with the domain), and the Hubnode itself is the client of
// that id in every request.
inline constexpr unsigned long NX_HUBNODE_CLIENT_ID = 2;
