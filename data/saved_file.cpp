/*
 * Remembers the path, bytes, stamp and order of the last load or write, and compares each save
 * with them under one lock.
 */
#include "data/saved_file.h"

void SavedFile::Loaded(std::string path, std::string bytes, FileStamp stamp, uint64_t order)
{
    std::lock_guard lk(m_lock);
    m_path = std::move(path);
    m_bytes = std::move(bytes);
    m_stamp = m_path.empty() ? FileStamp() : stamp;
    m_order = order;
}

bool SavedFile::StillOnDisk()
{
    if (!SameFile(StampOf(m_path), m_stamp))
        return false;
    // An unsettled stamp is not proof enough, so the bytes are compared too.
    if (m_stamp.settled)
        return true;
    FileStamp read;
    if (!FileHolds(m_path, m_bytes, read))
        return false;
    m_stamp = read;
    return true;
}

int SavedFile::Save(const std::string &path, std::string bytes, uint64_t order, bool makeFolders)
{
    std::lock_guard lk(m_lock);
    // With m_order 7, a snapshot of order 6 is dropped and still reports success.
    if (order < m_order || (path == m_path && bytes == m_bytes && StillOnDisk())) {
        RemoveStaleTemporaries(path); // as a write would
        return 0;
    }
    FileStamp written;
    // On failure the remembered state stays unchanged.
    if (WriteFileAtomic(path, bytes.data(), bytes.size(), makeFolders, &written) != 0)
        return -1;
    m_path = path;
    m_bytes = std::move(bytes);
    m_stamp = written;
    m_order = order;
    return 0;
}
