// A link-time seam in front of connect() (the executable links with -Wl,--wrap=connect): the loopback
// connects of the process, which are the wake-up pipes' own, can be interrupted by a signal or refused.
#pragma once

namespace connectseam {

enum class Mode
{
    Pass,            // every connect goes through
    InterruptBefore, // the chosen connect fails with EINTR without having started
    InterruptAfter,  // the chosen connect is made, then reports EINTR (the kernel goes on with it)
    RefuseAll        // every loopback connect fails with ECONNREFUSED
};

// From now on: loopback connects are counted from 1, and the one numbered `nth` meets `mode`.
void arm(Mode mode, int nth = 1);
// Loopback connects seen since the last arm().
int loopback_connects();

} // namespace connectseam
