#pragma once
// The message thread "halvane-msghand".
//
// The message thread lets, on each pass, every listed peer's received messages be handled
// (ProcessMessages, under the peer's cs_vRecv) and its sending duties run (SendMessages, under
// its cs_vSend), both locks only tried, so a peer busy in the socket thread waits for the next
// pass; one peer drawn at random per pass is the trickle peer. It holds cs_vNodes only to copy
// and reference the list and to release it again.

// Thread entry (argument ignored): the random-depth prologue, the name "halvane-msghand", the
// THREAD_MESSAGEHANDLER slot raised around the body, then "ThreadMessageHandler exited". An
// exception escaping the body is reported as "ThreadMessageHandler()" and passed on, which ends
// the process.
void ThreadMessageHandler(void* pArg);

// Logs "ThreadMessageHandler started", runs one step below normal priority, and passes until it
// sees fShuttingDown; sleeps 100 ms between passes (not counted as running) and starts the
// shutdown (RequestShutdown, core/shutdownhook.h) when fStopRequested is set. No sleep follows a
// pass after which some peer has work left that needs no new bytes (CPeer::fMoreWork: messages
// beyond its share of a pass, a slice of "getdata" or "inv"). After each peer's turn the summary
// of its log budget's ended window is written (CLogSource::Flush).
void ThreadMessageHandlerBody(void* pArg);
