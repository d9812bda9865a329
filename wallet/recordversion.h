#pragma once
// The stream version that several wallet record values carry in front: written as the stream's
// own version, read and ignored, left out of hashes.

#include <cstdint>

#include "core/serialize.h"

template <typename SerAction>
void SerializeRecordVersion(SerAction& ser) {
    if (!(ser.nSerialType & SERIAL_HASH)) {
        int32_t nVersion = ser.nSerialVersion;
        ser(nVersion);
    }
}
