// Whole-file reads and atomic writes of the data files. Paths are GBK (see folders.h).
#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>
#include <sys/types.h>

// Enough of what stat tells of a file to know it again: the same file (device and inode), not changed
// since (size, modification and change times to the nanosecond). The change time cannot be set back, so
// a file rewritten in place shows in it even when its modification time was put back, except within
// one tick of the file system's clock: a stamp taken that soon after the file's last change is not
// settled, and only the file's bytes tell whether it still holds what it held.
struct FileStamp
{
    bool known = false; // false: no file, or one that changed while it was looked at
    bool settled = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};
};

// Whether two stamps are of the same file in the same state (`settled` aside); unknown stamps never are.
bool SameFile(const FileStamp &a, const FileStamp &b);
// The stamp of the file at `path` as it is now; unknown when there is none.
FileStamp StampOf(std::string_view path);
// Whether the file holds exactly `bytes`, unchanged while it was compared; `stamp` is then the stamp of
// what was compared (otherwise unknown).
bool FileHolds(std::string_view path, std::string_view bytes, FileStamp &stamp);

// Reads the whole file into `out`; false when it cannot be opened (then `out` is empty). Stale
// temporaries of the file are removed first (see RemoveStaleTemporaries). `stamp`, when given, is the
// stamp of the file read, unknown when it changed during the read.
bool ReadFileBytes(std::string_view path, std::string &out, FileStamp *stamp = nullptr);
// Writes the file atomically: every missing folder of the path is created (mode 0700), the bytes go to a
// temporary file "<name>.tmp.XXXXXX" of mode 0600 in the same folder, which is flushed to disk and renamed
// over the path, so that a crash during a save never leaves a half file. Stale temporaries of the file are
// removed first. 0, or -1 when the file cannot be written: the file is then as it was, the temporary is
// gone and the failure has been noted (save_failures.h).
// With `makeFolders` false a missing folder fails the write instead. `stamp`, when given, is the stamp of
// the file written (unknown after a failure).
int WriteFileAtomic(std::string_view path, const void *data, std::size_t length, bool makeFolders = true,
                    FileStamp *stamp = nullptr);
// Removes the temporaries that saves of the file left when they died before their rename. A temporary
// that a save still writes (in this or another process) is locked by it and stays.
void RemoveStaleTemporaries(std::string_view path);
