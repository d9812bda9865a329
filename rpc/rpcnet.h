#pragma once
// The peer query commands (getconnectioncount, getpeerinfo) and the copy of the peers'
// statistics they are built from.

#include <vector>

#include "net/peer.h"

// Empties vStats, then appends one record per listed peer in the order of vNodes, copied under
// cs_vNodes, which is held only for the copying. Requires cs_main (FillStats reads fields that
// change under it); the records stay valid after their peers are gone.
void SnapshotPeerStats(std::vector<CPeerStats>& vStats);
