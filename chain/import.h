#pragma once
// Importing blocks from files ("-loadblock"): the file is expected to hold block-file entries as
// the node writes them (start bytes, length, block), possibly with other bytes between them.

#include <cstdio>

// Scans fileIn (opened "rb"; this routine takes it over and closes it) for the network's start
// bytes in 64 KiB steps and hands every block found to ProcessBlock without a sending peer, so
// it is checked, stored, indexed and may become the tip. After an accepted block the scan goes
// on right after it; after a refused block (a duplicate, say) or a length outside
// 1 ... BLOCK_SIZE_LIMIT, at its length field. A stream failure (a truncated entry) or a stop
// request ends the import; the blocks accepted before stay. Logs "Loaded %i blocks from
// external file\n". True when at least one block was accepted (orphans count). Holds cs_main for
// the whole file. Null fileIn imports nothing.
bool LoadExternalBlockFile(std::FILE* fileIn);
