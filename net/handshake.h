#pragma once
// The state of the version handshake and of the address and order messages (the handlers are
// declared in net/p2phandlers.h; CPeer::SendVersion writes our side of the handshake).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "net/netaddr.h"

// Most addresses accepted in one "addr"; more cost the sender 20 misbehaviour points.
inline constexpr size_t MAX_ADDR_PER_MESSAGE = 1000;
// An "addr" with more addresses than this is stored but not relayed.
inline constexpr size_t MAX_ADDR_RELAYED_MESSAGE = 10;
// Most peer endpoints given a key of their own by "checkorder": each new endpoint takes a wallet
// key for good, so past this the answer is a refusal.
inline constexpr size_t MAX_CHECKORDER_KEYS = 1000;

// The nonce of the last "version" we sent to any peer; a "version" that comes back with it is a
// connection to ourselves. Written by SendVersion on the connecting threads and the message
// thread, so atomic.
extern std::atomic<uint64_t> nSelfConnectNonce;

// Handshake "getblocks" requests sent so far: only the first suitable peer of the run is asked,
// and any peer while it is the only one. Guarded by cs_main.
extern int nHandshakeGetBlocks;

// The public key given to each peer endpoint (address and port) in answer to "checkorder"; at
// most MAX_CHECKORDER_KEYS entries, never removed. Guarded by cs_main.
extern std::map<CService, std::vector<unsigned char>> mapCheckOrderKeys;
