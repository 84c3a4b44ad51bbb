// A fixture that moves the documents folder into a fresh temporary folder for each test.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>

#include "data/logger.h"
#include "temp_folder.h"

// The logger and the folder helpers find the documents folder through XDG_DOCUMENTS_DIR, so
// setting it keeps the user's own files out of the tests. A derived fixture that overrides SetUp
// must call this one first, because m_root and m_docs are empty until then.
class TempHome : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_FALSE(m_folder.Path().empty());
        m_root = m_folder.Path();
        m_docs = m_root + "/docs/";
        if (const char *home = std::getenv("HOME"))
            m_home = home;
        setenv("XDG_DOCUMENTS_DIR", (m_root + "/docs").c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("XDG_DOCUMENTS_DIR");
        unsetenv("XDG_CONFIG_HOME");
        setenv("HOME", m_home.c_str(), 1);
        // The logger is shared by the whole process; closed here, it holds no file open in a
        // folder that is about to be removed.
        g_logger.Close();
    }

    // A missing file reads as an empty string, so a test that must tell the two apart needs
    // Exists.
    static std::string ReadAll(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static void WriteAll(const std::string &path, const std::string &bytes)
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    static bool Exists(const std::string &path)
    {
        struct stat st;
        return stat(path.c_str(), &st) == 0;
    }
    static unsigned Mode(const std::string &path)
    {
        struct stat st;
        // Just the permission bits, without the file type; 0 also stands for a missing file.
        return stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
    }

    // Removed with the fixture, after TearDown.
    TempFolder m_folder = TempFolder::InMemory("pl_data_test.");
    std::string m_root; // the temporary folder
    std::string m_docs; // the documents folder in it, ending in "/"
    std::string m_home;
};
