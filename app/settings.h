#pragma once
// The first steps of the node's start-up: settings derived from the options, the data-directory
// lock and the log banner; and the two ways every start-up step reports to the user. All of it
// runs on the main thread before any thread of the node exists, so the globals are written
// without locks.
//
// Result convention of the start-up steps: a step that fails has shown (ShowInitError) or
// logged its message and returns false; the caller then stops start-up and runs the shutdown.

#include <string>

// The RPC server is started by start-up; always true in the daemon.
extern bool fServer;

// Raise ShowMessage with strMessage, the caption "Tarmelon" and the start-up error (0x40004) or
// warning (0x40104) style. ShowInitError returns false, ShowInitWarning true.
bool ShowInitError(const std::string& strMessage);
bool ShowInitWarning(const std::string& strMessage);

// Whether ShowInitError has run in this process: a start-up that stops after it failed, one that
// stops without it (a stop request, a print option) did what was asked.
bool InitErrorShown();

// A start-up step's progress text, translated, raised on ShowInitMessage and logged.
void AnnounceInitStep(const char* pszText);

// How the options bear on each other, in this order (each a soft setting, written only when the
// option is absent): -irc on; -bind turns -listen on; -connect turns -dnsseed and -listen off;
// -proxy turns -listen off; no listening turns -upnp and -discover off; -externalip turns
// -discover off.
void ApplySoftSettings();

// fTestNet, the soft settings, the log switches, -detachdb, fServer, -timeout (1 to 599999 ms,
// anything else ignored), the "/P2SH/" push appended to scriptCoinbaseFlags, -paytxfee (a
// warning above 25 coins) and -mininput. False after ShowInitError for an amount that doesn't
// parse, and for a -port or -rpcport that is not a port (IsPortNumber).
bool ApplyStartupSettings();

// A whole decimal number from 1 to 65535, digits only ("080" is 80; "+80", " 80", "0" are not).
bool IsPortNumber(const std::string& strValue);

// Takes the exclusive lock on ".lock" in the network data directory for the rest of the process
// (created empty when missing). False after ShowInitError when another process holds it. A file
// that can't be opened or locked for another reason throws the lock library's exception.
bool LockDataDirectory();

// Trims "debug.log" unless -debug, then logs the banner: twenty line feeds, the version, the
// start-up time, the default and the used data directory.
void WriteStartupBanner();
