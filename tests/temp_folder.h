// A fresh folder (under /tmp unless told otherwise) for one test's files, removed with all it holds when the
// object goes (also when the test fails an assertion and returns early).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

class TempFolder
{
  public:
    // The folder is <parent>/<prefix>XXXXXX (six random characters); Path() is empty when it could not be
    // made.
    explicit TempFolder(const std::string &prefix = "pl_test.", const std::string &parent = "/tmp")
    {
        std::string pattern = parent + "/" + prefix + "XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr)
            m_path = pattern;
    }
    // Under /dev/shm when the machine has it (for tests that rewrite files thousands of times), else
    // under /tmp.
    static TempFolder InMemory(const std::string &prefix)
    {
        TempFolder shm(prefix, "/dev/shm");
        if (!shm.Path().empty())
            return shm;
        return TempFolder(prefix);
    }
    ~TempFolder() { Remove(); }
    TempFolder(TempFolder &&other) noexcept : m_path(std::exchange(other.m_path, {})) {}
    TempFolder &operator=(TempFolder &&other) noexcept
    {
        if (this != &other) {
            Remove();
            m_path = std::exchange(other.m_path, {});
        }
        return *this;
    }
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;

    const std::string &Path() const { return m_path; }
    // The path of `name` in the folder.
    std::string File(const std::string &name) const { return m_path + "/" + name; }

  private:
    void Remove()
    {
        if (m_path.empty())
            return;
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
        m_path.clear();
    }
    std::string m_path;
};
