// Data files that fail to load whole are kept: moved aside beside themselves before what loaded of them (or
// the defaults) is saved in their place.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "data/file_store.h"

// What reading a data file found.
enum class FileLoad
{
    Missing, // no file, or one that cannot be opened
    Whole,
    Cut,     // of the wrong size: what it holds of its records or fields loads
    Damaged, // holding what the client never writes: nothing of it loads
};

// A data file as read: what it holds, the file it was read from and, when cut or damaged, why.
struct FileRead
{
    FileLoad load = FileLoad::Missing;
    std::string bytes;
    FileStamp stamp;
    std::string reason;
};

// How many moved-aside copies of one file are kept; the oldest go first.
inline constexpr int kKeptDamagedCopies = 3;

// Renames the file to "<file>.damaged-YYYYMMDD-HHMMSS" (local time; copies made within the same second
// go on with "-2", "-3"...), removes the oldest copies beyond kKeptDamagedCopies and logs the file and
// `reason`. 0, or -1 when the file could not be moved (it is then left where it is).
int KeepDamagedFile(std::string_view path, std::string_view reason);
// The moved-aside copies of the file, oldest first (full paths, GBK).
std::vector<std::string> DamagedCopies(std::string_view path);

// What follows the load of a data file: 0 for a whole file, else `save()` writes what loaded (the
// defaults, or the records or fields of a cut file) at once and its result is returned. A cut or damaged
// file is moved aside first; when it cannot be moved, -1 and it stays as it is until the next save.
template <typename Save>
int SettleLoad(FileLoad load, std::string_view path, std::string_view reason, Save save)
{
    if (load == FileLoad::Whole)
        return 0;
    if (load != FileLoad::Missing && KeepDamagedFile(path, reason) != 0)
        return -1;
    return save();
}
