// The program file's version block: a marked field of fixed size in the program's data, which holds the
// product version. A tool may rewrite the field in a copy of the program (pl_sign setversion), the way a
// version resource is edited, so that one build can stand for a newer release in the demo update.
//
//   "PLVERBLK" (8 bytes) || the version, zero-padded (24 bytes)
#pragma once

#include <cstddef>
#include <string>

inline constexpr char kVersionBlockMark[] = "PLVER"
                                            "BLK";
inline constexpr std::size_t kVersionBlockSize = 32;
inline constexpr std::size_t kVersionFieldSize = 24;

// The version the block holds now (the build setting PL_PRODUCT_VERSION unless the file was rewritten).
std::string ProgramVersion();
