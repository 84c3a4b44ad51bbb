// Tells the user, once in a run of the client, that a change could not be saved (a full disk, a read-only
// folder): the files keep what they held, the client goes on and saves again at the next change.
#pragma once

// The message, UTF-8.
inline constexpr char kSaveFailureText[] = "磁盘已满或文件夹只读，\n更改无法保存。";

// Sets the data layer's save-failure handler: the first failure of the run shows the message box on the
// window thread (any thread may fail a save).
void InstallSaveFailureNotice();
// Removes the handler (the main window goes).
void RemoveSaveFailureNotice();
