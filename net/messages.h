#pragma once
// One peer's conversation, as the message thread runs it: ProcessMessages cuts the bytes the
// socket thread put into vRecv into checked messages and hands each to ProcessMessage (the common
// prologue, the "version" gate and the dispatch to net/p2phandlers.h); SendMessages does the peer's
// periodic sending (keep-alive, the wallets' re-broadcast, the own-address refresh, queued
// addresses and inventory with transaction trickling, due data requests); HaveInventory tells
// which announced items are known already. Messages are queued in vSend (CPeer::QueueMessage);
// the socket thread sends them.
//
// Limits: the send-buffer limit is 1000 x "-maxsendbuffer" (default 1000) bytes in 32-bit
// unsigned arithmetic; while a peer's vSend holds at least that much no further message of the
// peer is processed, so with "-maxsendbuffer=0" none is. A "getdata" is answered the same way,
// a bounded part per pass, and nothing else of its peer is read until it is done. "addr", "inv"
// and "getdata" sent from here carry at most 1000 entries each.
//
// No framing failure costs misbehaviour points or the connection: bad bytes are logged and
// skipped; only the handlers punish.

#include <cstddef>
#include <cstdint>
#include <string>

class CDataStream;
class CInv;
class CPeer;
class CTxDB;

// Most entries in one "addr", "inv" or "getdata" message sent from here.
inline constexpr size_t SEND_BATCH_MAX = 1000;

// One peer's share of a message pass: at most this many messages (valid or not) are cut from its
// receive buffer, and none after the one that brings their bytes (headers and payloads) to
// MESSAGE_BYTES_PER_PASS; the rest waits for the next pass, after every other peer had its turn.
// A small "tx" costs about 40 us, so a thousand of them hold a pass for about 40 ms per peer: a
// burst of 45,000 from each of three peers kept an honest peer's ping waiting 5.6 s for one
// whole pass. A block of the largest size still goes in one pass.
inline constexpr size_t MESSAGES_PER_PASS = 1000;
inline constexpr size_t MESSAGE_BYTES_PER_PASS = 1'000'000;

// The send-buffer limit in bytes: 1000 x "-maxsendbuffer" (default 1000) in 32-bit unsigned
// arithmetic.
uint32_t SendBufferLimit();

// Cuts and handles the complete messages at the front of pfrom->vRecv, a share of them a call
// (MESSAGES_PER_PASS, MESSAGE_BYTES_PER_PASS); stops at an incomplete one (left as it is for later
// bytes) and whenever pfrom's send buffer is at its limit. Sets pfrom->fMoreWork when it left
// work that can be done at once: bytes beyond its used-up share (when they are only an
// incomplete message, the next call finds nothing to do), or pending "getdata" or "inv" items
// while the send buffer has room. While it runs, the lines it causes are charged to
// pfrom->logSource (core/logsource.h). Each
// message is handled under cs_main, taken for that message alone. Pending "getdata" items are
// answered first (ProcessGetData), and likewise the rest of an "inv" (ProcessInv), one slice of it
// a call; while some remain, no further message is cut. Logs and skips
// what is not a message: bytes before the start bytes, an invalid header (its payload is skipped
// by the next search), a checksum mismatch (its payload is skipped with it); exceptions of a handler are logged ("end of data", "size too
// large") or reported, and the message counts as failed ("ProcessMessage(<command>, <n> bytes)
// FAILED"). Requires pfrom->cs_vRecv. Always true.
bool ProcessMessages(CPeer* pfrom);

// The common part of handling one message (vRecv holds exactly its payload): seeds the random
// generator, logs it with fDebug, drops it under "-dropmessagestest", refuses every command but
// "version" from a peer whose nVersion is still 0 (1 misbehaviour point, false), dispatches the
// known commands to their handlers and ignores the others (true). After "version", "addr", "inv",
// "getdata" and "ping" from an outbound peer the address counts as connected (MarkAddressConnected)
// unless the handler refused or asked to skip it. Requires cs_main; exceptions pass on.
bool ProcessMessage(CPeer* pfrom, std::string strCommand, CDataStream& vRecv);

// The periodic sending for pto, skipped (true) when cs_main is busy (only tried) or pto's
// "version" hasn't come. The lines of its address, inventory and request steps are charged to
// pto->logSource. fSendTrickle: pto is this pass's trickle peer, which alone gets its
// queued addresses and all of its queued transaction announcements; other peers get about a
// quarter of those, never the transactions a registered wallet created. Requires pto->cs_vSend;
// takes cs_vNodes (the own-address refresh), pto->cs_inventory and, through the wallet query,
// cs_wallet. Always true.
bool SendMessages(CPeer* pto, bool fSendTrickle);

// Whether the item is known here: a transaction in the memory pool (taking its lock), among the
// orphans or in the transaction index of txdb (an open handle on the block index); a block in the
// block index or among the orphan blocks; an item of any other type counts as known, so it is
// never requested. Requires cs_main.
bool HaveInventory(CTxDB& txdb, const CInv& inv);

// The handler of a known command (net/p2phandlers.h has them all).
using MessageHandler = bool (*)(CPeer* pfrom, const std::string& strCommand, CDataStream& vRecv,
                                bool& fSkipTail);

// For tests: puts pfnHandler in the place of a known command's handler and returns the one it
// replaced; null (and nothing replaced) for a command ProcessMessage doesn't dispatch.
MessageHandler SetMessageHandlerForTests(const std::string& strCommand, MessageHandler pfnHandler);
