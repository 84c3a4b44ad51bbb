// A link-time seam in front of mkdir() (the executable links with -Wl,--wrap=mkdir): while confined, the
// process makes folders only inside one folder of its own. The data files name folders anywhere (the
// recording folder of userinfo.cfg is an absolute path that its load creates), and a fuzz target that
// loads damaged files must not create them all over the machine. Outside the folder mkdir fails with
// EACCES, which the product takes as it takes any folder it cannot make.
#pragma once

#include <string>

namespace folderseam {

// From now on, folders are made only at `root` or below it (a path with a ".." step counts as outside).
void confine(const std::string &root);
// Every mkdir goes through again.
void release();
// Folders refused since the last confine().
int refused();

} // namespace folderseam
