// The files a download or an update writes before they are complete, and their removal when a killed
// run left them behind. A download is written under its target's name + ".part" and renamed over the
// target only when it is whole; the updater writes the new version as "." + program name + ".new-XXXXXX"
// beside the program and renames it over the program. So a kill or a full disk at any moment leaves the
// previous file whole, and at most one of these half files, which the next start removes.
#pragma once

#include <string>

// The name a download is written under until it is complete (same folder as `path`).
std::string DownloadHalfFile(const std::string &path);
// The start of the name of the file the updater writes beside the program `programName`.
std::string ReplacementPrefix(const std::string &programName);
// Removes, in `folder` (a file-system path ending in "/"), every "*.part" file when `programName` is
// empty (the client's data and temp folders), or else only the files whose name starts with
// ReplacementPrefix(programName) (the program's folder, where a "*.part" file is someone else's).
// Returns the count.
int RemoveHalfFiles(const std::string &folder, const std::string &programName = {});
// What the client does at its start: the half files of its downloads (data and temp folders) and the
// updater's beside the running program.
void RemoveStaleUpdateFiles();
