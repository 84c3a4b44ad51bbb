// Whole-file reads and atomic writes of the data files. Paths are GBK (see folders.h).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Reads the whole file into `out`; false when it cannot be opened (then `out` is empty). Stale
// temporaries of the file are removed first (see RemoveStaleTemporaries).
bool ReadFileBytes(std::string_view path, std::string &out);
// Writes the file atomically: every missing folder of the path is created (mode 0700), the bytes go to a
// temporary file "<name>.tmp.XXXXXX" of mode 0600 in the same folder, which is flushed to disk and renamed
// over the path, so that a crash during a save never leaves a half file. Stale temporaries of the file are
// removed first. 0, or -1 when the file cannot be written: the file is then as it was, the temporary is
// gone and the failure has been noted (save_failures.h).
// With `makeFolders` false a missing folder fails the write instead.
int WriteFileAtomic(std::string_view path, const void *data, std::size_t length, bool makeFolders = true);
// Removes the temporaries that saves of the file left when they died before their rename. A temporary
// that a save still writes (in this or another process) is locked by it and stays.
void RemoveStaleTemporaries(std::string_view path);
