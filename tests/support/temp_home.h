// A test's own home: HOME, the XDG folders and the runtime folder point into a fresh temporary folder
// for the test's life, so every data file, shortcut and lock of the client lands there.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "temp_folder.h"

class TempHome
{
  public:
    TempHome() : m_folder("pl_ui_home_"), m_path(m_folder.Path().empty() ? "/tmp" : m_folder.Path())
    {
        for (const char *name :
             {"HOME", "XDG_DOCUMENTS_DIR", "XDG_DESKTOP_DIR", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"}) {
            const char *old = std::getenv(name);
            m_saved.push_back({name, old != nullptr, old != nullptr ? old : ""});
        }
        setenv("HOME", m_path.c_str(), 1);
        setenv("XDG_DOCUMENTS_DIR", (m_path + "/Documents").c_str(), 1);
        setenv("XDG_DESKTOP_DIR", (m_path + "/Desktop").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (m_path + "/.config").c_str(), 1);
        std::filesystem::create_directories(m_path + "/run");
        std::filesystem::permissions(m_path + "/run", std::filesystem::perms::owner_all);
        setenv("XDG_RUNTIME_DIR", (m_path + "/run").c_str(), 1);
    }
    ~TempHome()
    {
        for (const Saved &s : m_saved) {
            if (s.set)
                setenv(s.name, s.value.c_str(), 1);
            else
                unsetenv(s.name);
        }
    }
    TempHome(const TempHome &) = delete;
    TempHome &operator=(const TempHome &) = delete;

    const std::string &Path() const { return m_path; }
    std::string DataFolder() const { return m_path + "/Documents/My Parlo/Parlo/"; }

  private:
    struct Saved
    {
        const char *name;
        bool set;
        std::string value;
    };
    TempFolder m_folder; // removed with the home
    std::string m_path;
    std::vector<Saved> m_saved;
};
