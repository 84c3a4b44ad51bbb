// The JSON queries of the service's action pages, their addresses and the readers of their answers.
#pragma once

#include <string>

#include <json/value.h>

struct RequestRun;

// The query steps of the workers; each returns its result (0, 100, 101 or the server's code).
int InstallReportStep(RequestRun &run);
int BalanceStep(RequestRun &run);
int ServerMessageStep(RequestRun &run);
int RechargeJumpStep(RequestRun &run);
int ChangePasswordStep(RequestRun &run);
int CheckContactStep(RequestRun &run);
int DownloadContactStep(RequestRun &run);
int ShowNumberStep(RequestRun &run);
int CheckActivateEmailStep(RequestRun &run);
int SendActivateEmailStep(RequestRun &run);
int UnbindStep(RequestRun &run);
int SendBindEmailStep(RequestRun &run);
int BindMobileStep(RequestRun &run);
int SendBindMobileStep(RequestRun &run);

// Readers of answers whose result was 0; they write into the shared records unless the run was
// abandoned.
void ApplyBalanceAnswer(RequestRun &run, const std::string &workKey);
void ApplyServerMessages(RequestRun &run);
void ApplyContactList(RequestRun &run);

// Bounds of what the service may hand the windows (seconds and pixels).
inline constexpr int kMaxMessageSeconds = 86400;
inline constexpr int kMaxMessagePixels = 4096;
// An address the windows may open: http or https only.
bool IsWebAddress(const std::string &url);
