/*
 * Holds the failure path of CDataStream's reads and the C file calls behind CAutoFile, reporting
 * short transfers through the state bits of CStreamState.
 */
#include "core/streams.h"

void CDataStream::ReadPastEnd(char* pch, size_t n) {
    // Must come first: when it throws, pch and the unread bytes stay as they were.
    SetStateBits(STREAM_FAIL, "CDataStream::read() : end of data");
    std::memset(pch, 0, n);
    const size_t nLeft = vchBuffer.size() - nReadOffset;
    // With 3 bytes left and n = 5, pch gets those 3 and two zeros.
    if (nLeft != 0) std::memcpy(pch, vchBuffer.data() + nReadOffset, nLeft);
    clear();
}

void CAutoFile::fclose() {
    if (file != nullptr && file != stdin && file != stdout && file != stderr) std::fclose(file);
    file = nullptr;
}

void CAutoFile::read(char* pch, size_t n) {
    if (file == nullptr) ThrowStreamFailure("CAutoFile::read : file handle is NULL");
    if (std::fread(pch, 1, n, file) != n)
        SetStateBits(STREAM_FAIL, std::feof(file) ? "CAutoFile::read : end of file" : "CAutoFile::read : fread failed");
}

void CAutoFile::write(const char* pch, size_t n) {
    if (file == nullptr) ThrowStreamFailure("CAutoFile::write : file handle is NULL");
    if (std::fwrite(pch, 1, n, file) != n) SetStateBits(STREAM_FAIL, "CAutoFile::write : write failed");
}
