#include "service/half_files.h"

#include <dirent.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "data/folders.h"
#include "data/logger.h"

std::string DownloadHalfFile(const std::string &path)
{
    return path + ".part";
}

std::string ReplacementPrefix(const std::string &programName)
{
    return "." + programName + ".new-";
}

int RemoveHalfFiles(const std::string &folder, const std::string &programName)
{
    DIR *dir = opendir(folder.c_str());
    if (dir == nullptr)
        return 0;
    const std::string prefix = programName.empty() ? std::string() : ReplacementPrefix(programName);
    int removed = 0;
    while (dirent *entry = readdir(dir)) {
        std::string_view name(entry->d_name);
        // A download's half file lies in the client's own folders; beside the program (a folder the user
        // chose, shared with other files) only the updater's own half file is ours.
        const bool half = prefix.empty()
                              ? name.size() > 5 && name.substr(name.size() - 5) == ".part"
                              : name.size() > prefix.size() && name.substr(0, prefix.size()) == prefix;
        if (!half)
            continue;
        const std::string path = folder + entry->d_name;
        struct stat st = {};
        // Only plain files: a folder or a link of that name is not ours to remove.
        if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && unlink(path.c_str()) == 0) {
            g_logger.Write("removed a half-written file a stopped download or update left: %s", path.c_str());
            ++removed;
        }
    }
    closedir(dir);
    return removed;
}

void RemoveStaleUpdateFiles()
{
    RemoveHalfFiles(FsName(GetDataPath(kDataFolder)));
    RemoveHalfFiles(FsName(GetDataPath(kTempFolder)));
    std::string name, folder;
    SplitModulePath(name, folder);
    if (!name.empty() && !folder.empty())
        RemoveHalfFiles(FsName(folder), FsName(name));
}
