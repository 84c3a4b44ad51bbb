// What the client does when a file it writes cannot be saved (a full disk, a read-only folder): the file
// on disk stays as it was, each failure is logged once until that file is saved again, and the handler
// that the desktop client sets tells the user. Any thread may call these.
#pragma once

#include <functional>
#include <string>
#include <string_view>

// Called on the thread whose save failed, with the file's path (GBK) and the errno of the failure. Not
// called with any lock of this folder held.
using SaveFailureHandler = std::function<void(const std::string &path, int error)>;

// Sets (or, with an empty function, removes) the handler.
void SetSaveFailureHandler(SaveFailureHandler handler);
// A save of `path` failed with `error`: logs it (unless `log` is false, as for the log itself) when it
// is the first failure of that file since its last good save, then calls the handler.
void NoteSaveFailure(std::string_view path, int error, bool log = true);
// A save of `path` succeeded: its next failure is logged again.
void NoteSaveSuccess(std::string_view path);
