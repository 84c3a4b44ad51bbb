// What the updater does with its parameters: verify the new version with the update key, wait (bounded)
// until the program to replace no longer runs, put the new version in its place atomically, start it.
#pragma once

#include <string>
#include <sys/types.h>

#include "updater/update_params.h"

struct UpdateOptions
{
    std::string publicKeyPem; // the update key
    int waitMs = 60000;       // how long the old program may take to end
};

// 0 when the program was replaced and the new version started; otherwise the old program is left as it
// was and `why` says what failed. A refused new version is deleted. When the new version cannot be put in
// place (-5), the old program, which ended for the update, is started again.
int RunUpdate(const UpdateParams &params, const UpdateOptions &options, std::string &why);

// A process (not this one) whose program file is `path` (a resolved path), or 0.
pid_t FindProcessOf(const std::string &path);
