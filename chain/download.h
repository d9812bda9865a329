#pragma once
// Whether the node is still catching up with the network (the initial block download), and the
// median of the heights peers announced.

#include <cstdint>

// True while the node is catching up: no tip yet, a tip below the checkpoints' height estimate,
// or a tip first seen less than 10 seconds ago whose block is more than 24 hours old (so a tip
// that stops changing ends the download state even when it is old). Any thread, with or without
// cs_main: it reads the tip lock-free and keeps what it remembers under a small lock of its own,
// so callers holding cs_db or no lock at all are fine. Time comes from GetUnixTime.
bool IsDownloadingBlocks();

// The larger of the median of filterPeerHeights (for an even count the mean of the two middle
// values, rounded toward zero) and GetCheckpointHeightEstimate. Takes cs_main.
int GetPeerHeightMedian();
