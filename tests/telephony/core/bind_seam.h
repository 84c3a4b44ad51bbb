// A link-time seam in front of bind() (the executable links with -Wl,--wrap=bind): while armed, every
// datagram socket's bind fails with EADDRINUSE, so that no UDP port can be opened.
#pragma once

namespace bindseam {

// From now on, datagram binds fail (true) or go through (false).
void refuse_datagrams(bool refuse);
// Datagram binds refused since the last refuse_datagrams(true).
int refused();

} // namespace bindseam
