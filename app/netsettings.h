#pragma once
// The network steps of start-up, before anything is loaded: the SOCKS version, the networks
// -onlynet allows, the proxies, the listening switches and sockets, the own addresses of
// -externalip and the one-shot peers of -seednode. Main thread, before any network thread
// runs. Failures follow the start-up convention of app/settings.h.

class CService;

// Listens on addrBind unless its network is limited (false, silently). A failed bind shows
// BindListenSocket's text when fReportErrors; it never stops start-up by itself.
bool BindAddress(const CService& addrBind, bool fReportErrors);

// The steps in order. False after ShowInitError for: a -socks other than 4 or 5, an unknown
// -onlynet name (nothing limited then), an invalid -proxy or -tor, a -bind that doesn't resolve,
// nothing bound while listening, an -externalip that isn't valid.
bool ApplyNetworkSettings();
