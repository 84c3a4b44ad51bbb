// The bytes a record file holds on disk, so that a save that finds nothing changed writes nothing and an
// older snapshot never replaces a newer one. Any thread may use it; saves of one file run one at a time.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "data/file_store.h"

class SavedFile
{
  public:
    // The file at `path` holds `bytes` (as just read, in the snapshot `order`, the file then as `stamp`
    // tells); an empty path forgets what was known. Snapshots taken before are not written any more.
    void Loaded(std::string path, std::string bytes, FileStamp stamp, uint64_t order);
    // Writes `bytes` to `path` atomically unless the file already holds them, or a snapshot taken after
    // this one (a larger `order`) is already written or loaded. The file is taken to hold them while it
    // is the very file this process last wrote or loaded, unchanged since; a file removed, replaced or
    // rewritten under the process is written again. Missing folders are made when `makeFolders` is set.
    // 0, or -1 when the write failed.
    int Save(const std::string &path, std::string bytes, uint64_t order, bool makeFolders);

  private:
    // Whether the file at m_path still holds m_bytes (m_lock held). A stamp that is not settled is
    // checked against the file's bytes, and replaced by a settled one once the file's times allow.
    bool StillOnDisk();

    std::mutex m_lock;
    std::string m_path;
    std::string m_bytes;
    FileStamp m_stamp;
    uint64_t m_order = 0;
};
