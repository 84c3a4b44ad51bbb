// Where the desktop tests leave what a person reviews after a run (screenshots, copies of logs): a
// folder of test-output in the build tree.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

inline std::string BinaryDir()
{
    const char *bin = std::getenv("PL_BINARY_DIR");
    return bin != nullptr ? bin : ".";
}

// test-output/<name>/ of the build, with a slash at the end; `fresh` empties it first.
inline std::string TestOutputFolder(const std::string &name, bool fresh = false)
{
    const std::string folder = BinaryDir() + "/test-output/" + name + "/";
    if (fresh)
        std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}
