/*
 * Gives the header's stream templates one shared, non-template place to throw.
 */
#include "core/serialize.h"

void ThrowStreamFailure(const char* pszMessage) {
    throw stream_failure(pszMessage);
}
