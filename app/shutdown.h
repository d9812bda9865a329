#pragma once
// The one way the node ends: the shutdown routine, whoever asks for it, and the process's stop
// and log-reopen requests. Every way to the end, once start-up has installed the hooks:
//
//   SIGTERM, SIGINT (from the process's entry on, CatchStopSignals) -> RequestStop sets
//   fStopRequested, which
//     - start-up sees before it begins (the process ends, code 0) and at each loading step
//       (app/loading.h) -> a failed start-up, code 0
//     - the main thread's idle loop (WaitForShutdown) sees -> RunShutdown on the main thread
//     - the message thread sees after a pass -> RequestShutdown
//   `stop`, "encryptwallet", the RPC listener's set-up failures, the chain's low-disk check (a
//     fault: exit code 1) -> RequestShutdown (core/shutdownhook.h, the one hook of the layers
//     below app/)
//   RequestShutdown -> its starter BeginShutdown -> RunShutdown on a thread of its own
//   a failed start-up (AppInitMain false) -> RunShutdown on the main thread
//   RunShutdown, first caller only: the steps below -> platform::ExitProcessNow(code) -> _exit
//
// RunShutdown's first caller stops the node in order and ends the process with exit code 0 (1 for
// a fault, see RunShutdown) through platform::ExitProcessNow: stdio and the log are flushed, but
// no exit handler and no static destructor runs, so the process-lifetime objects (locks, the option maps, the signals,
// the command table) are never destroyed under a detached thread that still uses them. Every
// later caller, from any thread, waits until the process has ended; none returns.

// Starts RunShutdown on a new detached thread and returns at once. False, after the log line
// "Error: CreateThread() returned %d\n", when the thread could not be created; the node then
// runs on.
bool BeginShutdown();

// The shutdown routine; pArg is ignored, so it also serves as a thread routine. The first caller:
// sets fShuttingDown; stops the RPC listener and ends the connections waiting for a request;
// raises nUpdateCounter; flushes the databases (CDBEnvironment::Flush(false)); stops the network
// (the StopNode hook) and waits, at most 20 seconds, for the RPC connection threads; stops the
// script-check pool; flushes and closes the database environment (Flush(true)); when that was to
// remove the database logs and did not (dbEnvironment.fRemoveLogsAtShutdown still set), shows an
// error saying the logs hold the wallet's keys in the clear and makes the exit code 1; releases
// the wallet (the wallet hook); starts the ExitAfterDelay guard; sleeps 50 ms; logs
// "Tarmelon exited\n\n" and ends the process with the exit code: 1 when a request named a fault
// (IsShutdownForFault, core/shutdownhook.h), else 0 or what SetShutdownExitCode set. A step that
// throws is reported and the next steps still run. No pid file is deleted: the node never writes
// one, and one that is there belongs to someone else.
[[noreturn]] void RunShutdown(void* pArg = nullptr);

// Thread routine of the exit guard: sleeps 5000 ms, then ends the process at once with the exit
// code RunShutdown would use.
[[noreturn]] void ExitAfterDelay(void* pArg);

// The code RunShutdown and the exit guard end the process with instead of 0: start-up sets 1 when
// the node stops because it could not start, so scripts can tell that from a clean stop. Any
// thread; read when the process ends.
void SetShutdownExitCode(int nExitCode);

// Whether RunShutdown has begun on some thread. Any thread.
bool IsShutdownRunning();

// Set fStopRequested and fReopenLogFile. Lock-free: the termination and hang-up signal handlers
// call them.
void RequestStop();
void RequestLogReopen();

// Steps of the shutdown that belong to subsystems built on top of this layer's neighbours later.
// StopNode: stops the network's threads, waits for them and writes "peers.dat". ReleaseWallet:
// detaches the main wallet from the chain and deletes it (nothing when there is none). Start-up
// installs them before any thread runs; either may be null (that step then does nothing).
using ShutdownStep = void (*)();
void SetStopNodeHook(ShutdownStep pfnStopNode);
void SetReleaseWalletHook(ShutdownStep pfnReleaseWallet);

// Routes SIGTERM and SIGINT to RequestStop and SIGHUP to RequestLogReopen, and ignores SIGPIPE;
// false when the system refused one. The process's entry calls it first of all, so a signal
// at any moment of start-up becomes a stop request (never lost to a disposition the parent left
// ignored); a client call gives the signals back their default actions
// (platform::RestoreDefaultStopSignals).
bool CatchStopSignals();

// Connects the shutdown to the rest of the node: SIGTERM and SIGINT call RequestStop, SIGHUP
// RequestLogReopen, SIGPIPE is ignored; BeginShutdown becomes the starter of RequestShutdown
// (core/shutdownhook.h), which the layers below call to stop the node; the network's
// StopNode becomes the stop-node step. Start-up calls it once, before other threads run, and then
// replaces that step with StopNodeIfStarted (app/startnode.h), which skips a network that never
// started.
void InstallShutdownHooks();

// The main thread's idle loop for the rest of the run: polls fStopRequested every 100 ms and,
// once it is set, runs the shutdown itself. Never returns (when another thread shuts the node
// down, the process ends around it).
[[noreturn]] void WaitForShutdown();
