// A runtime folder of the process's own while the environment names none: without one Qt makes
// /tmp/runtime-<user>, and the sound library /tmp/pulse-XXXXXXXX named by a link in the home (ALSA's pulse
// plugin asks it whether a server runs, even for a device that does not exist), and both stay behind.
// An XDG_RUNTIME_DIR that is set is left as it is.
#pragma once

#include <cstdlib>

#include "temp_folder.h"

class RuntimeFolder
{
  public:
    RuntimeFolder()
    {
        if (std::getenv("XDG_RUNTIME_DIR") == nullptr && !m_folder.Path().empty()) {
            setenv("XDG_RUNTIME_DIR", m_folder.Path().c_str(), 1);
            m_set = true;
        }
    }
    ~RuntimeFolder()
    {
        if (m_set)
            unsetenv("XDG_RUNTIME_DIR");
    }
    RuntimeFolder(const RuntimeFolder &) = delete;
    RuntimeFolder &operator=(const RuntimeFolder &) = delete;

  private:
    TempFolder m_folder{"pl_runtime."};
    bool m_set = false;
};
