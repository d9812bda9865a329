#pragma once
// Starting and stopping the network. The message thread is in net/messagethread.h.
//
// Start-up runs StartNode on a thread of its own once the chain, the wallet and the addresses are
// loaded; it starts the network's threads and ends. The shutdown routine runs StopNode once
// (install it with SetStopNodeHook of app/shutdown.h): it sets fShuttingDown, waits for the
// counting threads and writes "peers.dat".

#include "core/sync.h"

class CKeyPoolWallet;
class CPeer;

// The local pseudo-peer: no socket, 127.0.0.1 port 0 with nLocalServices, never listed. Made by
// the first StartNode, never freed.
extern CPeer* pLocalPeer;

// The wallet that pays the miners "-gen" starts; set by start-up before it starts the network.
// Null: StartNode starts no miner.
extern CKeyPoolWallet* pwalletForMining;

// Thread routine (argument ignored), named "tarmelon-start". Makes the outbound-slot semaphore
// (semOutboundSlots, net/outbound.h: min(MAX_OUTBOUND_SLOTS, "-maxconnections") units, never
// freed) and the pseudo-peer unless they exist; with fDiscover adds the addresses of this
// computer's host name as own addresses and starts the external-address lookup; starts the DNS
// seeding (or logs "DNS seeding disabled" under "-dnsseed=0") and the port mapping (fUseUPnP);
// then the IRC seeding, socket, added-connection, outbound-connection, message and address-dump
// threads in that order (a thread that can't be made is logged, "Error: CreateThread(<routine>)
// failed", and left out); switches mining by "-gen". Returns then.
void StartNode(void* pArg);

// Logs "StopNode()", sets fShuttingDown, raises nUpdateCounter and posts the slot semaphore 8
// times; waits at most 20 seconds for every vnThreadsRunning slot to reach 0 and logs
// "<routine> still running" for each one that didn't (in the order socket, opencon, message,
// miner, RPC listener, RPC connections, UPnP, DNS seed, added connections, address dump); then
// waits at most 20 seconds more for the message thread and the RPC connection threads, logging
// them again if they still run; sleeps 50 ms and writes "peers.dat". Always true.
bool StopNode();
