/*
 * Defines the shared peer list, its lock and the zero-initialised counters.
 */
#include "net/node.h"

std::vector<CPeer*> vNodes;
CRecursiveMutex cs_vNodes;

std::atomic<int> vnThreadsRunning[THREAD_MAX];
