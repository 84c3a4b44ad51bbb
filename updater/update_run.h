// What the updater does with its parameters: verify the new version with the update key, wait (bounded)
// until the program to replace no longer runs, put the new version in its place atomically, start it.
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>

#include "updater/update_params.h"

// The steps of an update, in order, as a watcher of the run sees them (the tests stop the updater at
// each one to show that the program is whole whatever step a kill or a power cut falls on).
enum class UpdateStep
{
    Verified,         // the new version read and its signature checked
    OldProgramEnded,  // no process runs the program any more
    HalfFileCreated,  // the replacement file beside the program exists, still empty
    HalfFileHalfDone, // half of the new version's bytes written into it
    HalfFileWritten,  // all of them, not yet synced
    HalfFileSynced,   // synced, not yet renamed
    Replaced,         // renamed over the program
    SourceRemoved,    // the downloaded file removed; the new version not yet started
};

struct UpdateOptions
{
    std::string publicKeyPem;                // the update key
    int waitMs = 60000;                      // how long the old program may take to end
    std::function<void(UpdateStep)> reached; // told of each step when set
};

// 0 when the program was replaced and the new version started; otherwise the old program is left as it
// was and `why` says what failed. Half files an earlier, stopped run left beside the program are removed
// first. A refused new version is deleted. When the new version cannot be put in
// place (-5), the old program, which ended for the update, is started again.
int RunUpdate(const UpdateParams &params, const UpdateOptions &options, std::string &why);

// A process (not this one) whose program file is `path` (a resolved path), or 0.
pid_t FindProcessOf(const std::string &path);
