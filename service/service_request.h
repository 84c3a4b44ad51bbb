// Named service requests. A window owns a CServiceRequest, starts it with a request name
// (service/request_names.h), and later receives WM_REQUEST_DONE with the name and a result code; what the
// request learnt has by then been written into the shared records (g_session, the contact store, the
// server list).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "service/notify_target.h"
#include "service/request_names.h"

// Result codes beyond the service's own.
inline constexpr int RESULT_NETWORK = 100;    // the HTTP exchange failed
inline constexpr int RESULT_UNREADABLE = 101; // no readable answer

// The message shown for a result code; "连接服务器失败(code:%d)" for codes without a text of their own.
// GBK text.
std::string GetResultText(int code);

struct RequestShared;

class CServiceRequest
{
  public:
    CServiceRequest();
    // Abandons the current run.
    ~CServiceRequest();
    CServiceRequest(const CServiceRequest &) = delete;
    CServiceRequest &operator=(const CServiceRequest &) = delete;

    // Abandons the current run, remembers the window and the name, and starts a worker for the name.
    // RequestName::None (or a value that names no request) starts nothing and nothing is posted.
    void Start(NotifyTarget notify, RequestName name);
    // Abandons the current run without starting another (a cancelled log-in).
    void Abandon();

    // True when `run` is the run number of the object's current run: a WM_REQUEST_DONE carrying any
    // other run number comes from an abandoned run and must be dropped.
    bool IsCurrent(std::uint64_t run) const;
    // True while the current run's worker has not posted yet.
    bool Running() const;

    RequestName Name() const;
    NotifyTarget Notify() const;
    // The last message body sent and the last answer received by a run that was not abandoned.
    std::string SendData() const;
    std::string RecvData() const;

  private:
    std::shared_ptr<RequestShared> m_shared;
};

// The screen size the sign-on reports ("%d*%d"); the user-interface thread sets it at start-up.
void SetScreenSize(int width, int height);

// Number of request workers alive in the process (tests wait for 0 before they end).
int RequestWorkersAlive();
