#pragma once
// Program entry: one executable prints the usage text, acts as the command-line client of a
// running node, or runs the node, and AppInit decides which.

// What a run of the executable serves.
enum class RunMode { Help, Client, Node };

// Whether an argument that begins with neither '-' nor '/' selects client mode: every such
// argument does unless it begins with "tarmelon:" in any mix of case.
bool IsClientArgument(const char* pszArg);

// The mode, once the command line and the configuration file are in the option maps: Help for
// "-?" or "--help" (parsing stops at the first non-option, so a "-?" after a command is a
// parameter); Client when any of argv[1..] is a client argument (options are never looked at,
// wherever they stand); Node otherwise.
RunMode DecideRunMode(int argc, const char* const argv[]);

// Reads the command line; a -datadir that is no existing directory prints "Error: Specified
// directory does not exist\n" to standard error and ends the process with code 1 (nothing else
// of the shutdown runs: there is no data directory to flush into). Then the configuration file,
// where a line the parser rejects prints "Error reading configuration file: <reason>\n" to
// standard error and ends the process with code 1, in every mode. Then the mode: Help writes the
// usage text to standard error and returns false; Client ends the process with the client's exit
// code; Node runs AppInitMain, which never returns on success, and runs the shutdown when it
// fails: exit code 1 after a start-up error was shown (also for the low-disk check during
// start-up and an RPC server that can't be set up), 0 when start-up stopped as asked (a stop
// request, -printblock and its kin). Until the data directory's lock is held, nothing is written
// into the directory (HoldDebugLogFile). An exception is reported for "AppInit()" and passed on.
bool AppInit(int argc, char* argv[]);

// The node's start-up sequence: settings, the data-directory lock, the log banner, the network
// settings, loading the chain and the wallet, starting the network and RPC threads, and then the
// idle loop. False when start-up failed (the message has been shown or logged); it never returns
// after a successful start.
bool AppInitMain();
