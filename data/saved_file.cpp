#include "data/saved_file.h"

#include "data/file_store.h"

void SavedFile::Loaded(std::string path, std::string bytes, uint64_t order)
{
    std::lock_guard lk(m_lock);
    m_path = std::move(path);
    m_bytes = std::move(bytes);
    m_order = order;
}

int SavedFile::Save(const std::string &path, std::string bytes, uint64_t order, bool makeFolders)
{
    std::lock_guard lk(m_lock);
    if (order < m_order || (path == m_path && bytes == m_bytes)) {
        RemoveStaleTemporaries(path); // as a write would
        return 0;
    }
    if (WriteFileAtomic(path, bytes.data(), bytes.size(), makeFolders) != 0)
        return -1;
    m_path = path;
    m_bytes = std::move(bytes);
    m_order = order;
    return 0;
}
