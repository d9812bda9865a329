#pragma once
// Helpers shared by the unit tests.

#include <boost/filesystem.hpp>
#include <functional>
#include <string>

class CRecursiveMutex;

namespace testutil {

// Whether another thread could take the mutex right now (a try from a thread of its own).
bool FreeForOthers(CRecursiveMutex& cs);

// A fresh, empty directory under the system's temporary folder, removed with its contents when
// the object goes away.
class CTempDir {
public:
    CTempDir();
    ~CTempDir();
    CTempDir(const CTempDir&) = delete;
    CTempDir& operator=(const CTempDir&) = delete;

    const boost::filesystem::path& Path() const { return path; }
    std::string Str() const { return path.string(); }

private:
    boost::filesystem::path path;
};

// Whole content of a file as bytes; empty when it can't be read.
std::string ReadFile(const boost::filesystem::path& file);
void WriteFile(const boost::filesystem::path& file, const std::string& strContent);

// The what() text of the Exception that f throws, or "(nothing thrown)". Other exceptions pass.
template <class Exception = std::exception>
std::string ThrownText(const std::function<void()>& f) {
    try {
        f();
    } catch (const Exception& e) {
        return e.what();
    }
    return "(nothing thrown)";
}

}  // namespace testutil
