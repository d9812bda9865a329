#pragma once
// Limits of the inventory, data and chain-walk messages, and the rule by which an alert is passed
// to one peer (the handlers themselves are declared in net/p2phandlers.h).

#include <cstddef>

class CAlert;
class CPeer;

// Most items accepted in one "inv" or "getdata"; more cost the sender 20 misbehaviour points.
inline constexpr size_t MAX_INV_PER_MESSAGE = 50000;
// Most block announcements queued in answer to one "getblocks".
inline constexpr int GETBLOCKS_LIMIT = 500;
// Most headers in one "headers" answer.
inline constexpr int GETHEADERS_LIMIT = 2000;
// The orphan transactions kept at most.
inline constexpr unsigned int MAX_ORPHAN_TRANSACTIONS = 10000;

// Most pending "getdata" items answered in one call: every block read checks its proof of work
// again, so a peer that asks for many small blocks would otherwise hold the message thread for
// the whole send-buffer limit's worth of them (over a thousand scrypt hashes) on every pass.
inline constexpr size_t GETDATA_ITEMS_PER_PASS = 200;

// Answers the pending "getdata" items of pfrom (vGetDataPending) in order until none is left, it
// answered GETDATA_ITEMS_PER_PASS of them or its send buffer reaches the send-buffer limit; the
// rest waits for a later call, so a peer that
// asks for many blocks and doesn't read gets answers only as fast as it takes them. cs_main is
// taken for each item alone, so other peers and the RPC are served between two blocks. An item
// of an unknown type is skipped. Stops early at shutdown. Requires pfrom->cs_vRecv (message
// thread); takes cs_main.
void ProcessGetData(CPeer* pfrom);

// Most "inv" items handled under one hold of cs_main: an unknown transaction costs a lookup in the
// transaction index, so one message's 50,000 fresh hashes held cs_main (and with it the RPC and
// every other peer) for up to 0.6 s. A thousand keep a hold to about a hundredth of a second and
// take an inv of our own batch size (SEND_BATCH_MAX) whole at once.
inline constexpr size_t INV_ITEMS_PER_PASS = 1000;

// Handles the next INV_ITEMS_PER_PASS items of pfrom's pending "inv" (vInvPending) exactly as the
// "inv" handler does its first ones, under one hold of cs_main. Once the last is handled the
// pending message is released and, for an outbound peer, its address counts as connected (as
// after any other "inv"). Stops at shutdown. An exception is reported and drops the rest, with the
// line "ProcessMessage(inv, <n> bytes) FAILED" the message would have had. Does nothing when
// nothing is pending. Requires pfrom->cs_vRecv (message thread); takes cs_main.
void ProcessInv(CPeer* pfrom);

// Queues an "alert" for pnode unless the alert has expired or pnode already has it (it is
// recorded in pnode's setKnownHashes either way once not expired): when it applies to the peer's
// version and user agent, applies to this node, or is still within its relay deadline. True when
// it was queued. Requires cs_main (the peer's alert fields are message-thread state); takes the
// peer's cs_vSend.
bool RelayAlertToPeer(const CAlert& alert, CPeer* pnode);
