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

// Queues an "alert" for pnode unless the alert has expired or pnode already has it (it is
// recorded in pnode's setKnownHashes either way once not expired): when it applies to the peer's
// version and user agent, applies to this node, or is still within its relay deadline. True when
// it was queued. Requires cs_main (the peer's alert fields are message-thread state); takes the
// peer's cs_vSend.
bool RelayAlertToPeer(const CAlert& alert, CPeer* pnode);
