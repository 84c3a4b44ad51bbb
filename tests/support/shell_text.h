// Shell commands for tests: their standard output, and whether a tool is installed.
#pragma once

#include <cstdio>
#include <initializer_list>
#include <string>

inline std::string RunText(const std::string &command)
{
    std::string out;
    if (FILE *p = popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n = 0;
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
            out.append(buffer, n);
        pclose(p);
    }
    return out;
}

inline bool ToolExists(const char *name)
{
    return RunText(std::string("command -v ") + name + " 2>/dev/null").size() > 0;
}

// Empty when every tool of the list is installed; otherwise which one is missing, as a test's reason to
// skip.
inline std::string MissingTool(std::initializer_list<const char *> tools)
{
    for (const char *tool : tools) {
        if (!ToolExists(tool))
            return std::string("needs ") + tool + " (scripts/setup.sh installs it)";
    }
    return {};
}
