#pragma once
// Overwriting memory with zeros in a way the compiler may not drop as a dead store.

#include <cstddef>

void MemoryCleanse(void* p, size_t n);
