// The record files (contact.dat, history.dat, action.dat): fixed-size records, each enciphered alone.
#pragma once

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "data/damaged_file.h"
#include "data/file_cipher.h"

// Deciphers the whole records of a record file's bytes and appends them to `out`; bytes after the last
// whole record are ignored. `implausible(record)` says why a deciphered record cannot be one the client
// wrote, or gives nullptr. Whole for a file of whole records; Cut, with the whole records appended, for a
// file with bytes left over; Damaged, with `out` untouched, when a record is implausible. `reason` says
// why for the last two.
template <typename Record, typename Check>
FileLoad DecipherRecords(std::string_view bytes, std::vector<Record> &out, std::string &reason,
                         Check implausible)
{
    std::size_t count = bytes.size() / sizeof(Record);
    std::vector<Record> records(count);
    for (std::size_t i = 0; i < count; ++i) {
        Record &r = records[i];
        std::memcpy(&r, bytes.data() + i * sizeof(Record), sizeof(Record));
        FileCipher(&r, sizeof(Record));
        if (const char *why = implausible(r)) {
            reason = "record " + std::to_string(i + 1) + " holds " + why;
            return FileLoad::Damaged;
        }
    }
    out.insert(out.end(), records.begin(), records.end());
    if (bytes.size() % sizeof(Record) == 0)
        return FileLoad::Whole;
    reason = "length " + std::to_string(bytes.size()) + " is no whole number of " +
             std::to_string(sizeof(Record)) + "-byte records";
    return FileLoad::Cut;
}
