/*
 * Gives tests a lock probe, a scratch directory with a random name, and whole-file reads and
 * writes in binary mode, so that bytes pass unchanged.
 */
#include "tests/support/testutil.h"

#include <thread>

#include "core/sync.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace testutil {

bool FreeForOthers(CRecursiveMutex& cs) {
    bool fFree = false;
    // The try needs a thread of its own because a recursive mutex would let its current owner in
    // again. The join makes fFree ready to read.
    std::thread([&] {
        if (cs.try_lock()) {
            fFree = true;
            cs.unlock();
        }
    }).join();
    return fFree;
}

CTempDir::CTempDir() {
    path = boost::filesystem::temp_directory_path() /
           boost::filesystem::unique_path("tarmelon-test-%%%%-%%%%-%%%%");
    boost::filesystem::create_directories(path);
}

CTempDir::~CTempDir() {
    boost::system::error_code ec;
    // The error_code overload reports failure without throwing, which a destructor must not do.
    boost::filesystem::remove_all(path, ec);
}

std::string ReadFile(const boost::filesystem::path& file) {
    std::ifstream in(file.string(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const boost::filesystem::path& file, const std::string& strContent) {
    std::ofstream out(file.string(), std::ios::binary | std::ios::trunc);
    out.write(strContent.data(), static_cast<std::streamsize>(strContent.size()));
    if (!out) throw std::runtime_error("WriteFile: cannot write " + file.string());
}

}  // namespace testutil
