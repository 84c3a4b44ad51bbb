// Data files that fail to load are kept: moved aside beside themselves before the defaults replace them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// What reading a data file found.
enum class FileLoad
{
    Missing, // no file, or one that cannot be opened
    Whole,
    Damaged, // cut short, of the wrong size or holding what the client never writes
};

// A data file as read: what it holds and, when damaged, why.
struct FileRead
{
    FileLoad load = FileLoad::Missing;
    std::string bytes;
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
