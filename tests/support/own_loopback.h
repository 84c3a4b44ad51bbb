// Loopback addresses of this test process's own: 127.A.B.<host>, with A and B taken from the process
// id, so that tests that run at the same time (also from other build trees on the machine) never meet
// on an address and its fixed ports (SIP 19900, the probe port 40844).
#pragma once

#include <string>
#include <unistd.h>

inline std::string OwnLoopback(int host)
{
    const long spread = static_cast<long>(getpid()) % (150L * 250L);
    return "127." + std::to_string(100 + spread / 250) + "." + std::to_string(1 + spread % 250) + "." +
           std::to_string(host);
}
