#pragma once
// The life of the process itself: ending it at once, and the operating system's requests to stop
// or to reopen the log (termination and hang-up signals). Nothing here logs.

namespace platform {

// Flushes every C stdio stream, then ends the process at once with nCode: no exit handlers and no
// destructors of static objects run, so detached threads never meet a destroyed object. Callers
// flush their own files (the debug log is unbuffered) before calling.
[[noreturn]] void ExitProcessNow(int nCode);

// Routes SIGTERM and SIGINT to pfnStop and SIGHUP to pfnHangup, and ignores SIGPIPE (a write to a
// closed connection then fails with an error instead of ending the process). The handlers run in
// signal context: they may only store to lock-free atomics. Either pointer may be null (that
// signal keeps its default action). Call before other threads start. Returns false when the
// system refused one of the settings.
bool InstallSignalHandlers(void (*pfnStop)(), void (*pfnHangup)());

// Gives SIGTERM, SIGINT and SIGHUP their default actions again (they end the process), also when
// the parent left them ignored; a stop signal that came while the handlers were installed, as
// reported by fStopped, is raised again, so it ends the process now. For a process that turns
// out not to be the node (a client call), after InstallSignalHandlers caught signals early.
void RestoreDefaultStopSignals(bool fStopped);

}  // namespace platform
