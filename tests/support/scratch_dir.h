// A private directory for one test's files, removed with everything in it.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// Holds a directory made on construction under a unique name; write() puts files there and returns
// their paths for code that opens by name.
class ScratchDir {
public:
    ScratchDir() {
        // mkdtemp fills in the X's in place, so this must be a writable array.
        char pattern[] = "/tmp/sb_test_XXXXXX";
        const char* made = mkdtemp(pattern);
        path_ = made ? made : "";
    }
    ~ScratchDir() {
        // With an error code remove_all reports failure without throwing, which in a destructor
        // would end the program.
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    // A copy's destructor would delete the directory while the original still uses it.
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    std::string write(const std::string& name, const std::vector<uint8_t>& bytes) const {
        std::ofstream out(file(name), std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // The stream is flushed and closed on return, before the caller can open the path.
        return file(name);
    }

private:
    std::string path_;
};
