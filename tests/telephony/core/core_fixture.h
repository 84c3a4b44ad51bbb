// A started SIP core as the SDK starts it (empty configuration path, no voice engine) with a listener
// that records every display status, warning and call state, a controllable whole-second clock, and a far
// end on a loopback socket that reads what the core's SIP stack sends and answers in plain SIP text.
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <osipparser2/osip_parser.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "log_capture.h"
#include "peers/sip/sip_answer.h"
#include "sipstack.h"
#include "sipstack_transport.h"
#include "ua_call.h"
#include "ua_core.h"
#include "ua_core_internal.h"
#include "ua_proxy_config.h"

namespace coretest {

// The far end: a UDP socket on 127.0.0.1 that receives the core's (enciphered) datagrams and sends plain
// SIP texts to the core's SIP port.
class FarEnd
{
  public:
    FarEnd()
    {
        parser_init();
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~FarEnd() { close(fd_); }
    FarEnd(const FarEnd &) = delete;
    FarEnd &operator=(const FarEnd &) = delete;

    int port() const { return port_; }
    std::string host_port() const { return "127.0.0.1:" + std::to_string(port_); }

    // The next message (optionally of a method or status code) within timeout_ms, parsed; null after it.
    // `pump` runs between polls (the core's cycle, when the test plays the SDK's iterate thread).
    osip_message_t *receive(const std::function<bool(osip_message_t *)> &want, int timeout_ms = 5000,
                            const std::function<void()> &pump = nullptr)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (std::chrono::steady_clock::now() < deadline) {
            if (pump)
                pump();
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 10) <= 0)
                continue;
            unsigned char buf[8192];
            ssize_t n = recv(fd_, buf, sizeof buf - 1, 0);
            if (n <= 5)
                continue;
            size_t len = static_cast<size_t>(n);
            int deciphered = 0;
            sip_datagram_unscramble(buf, &len, &deciphered);
            buf[len] = 0;
            osip_message_t *m = nullptr;
            osip_message_init(&m);
            if (osip_message_parse(m, reinterpret_cast<char *>(buf), len) != 0) {
                osip_message_free(m);
                continue;
            }
            if (!want || want(m))
                return m;
            osip_message_free(m);
        }
        return nullptr;
    }
    osip_message_t *request(const char *method, int timeout_ms = 5000,
                            const std::function<void()> &pump = nullptr)
    {
        return receive(
            [method](osip_message_t *m) {
                return MSG_IS_REQUEST(m) && m->sip_method && strcmp(m->sip_method, method) == 0;
            },
            timeout_ms, pump);
    }
    osip_message_t *response(int code, int timeout_ms = 5000, const std::function<void()> &pump = nullptr)
    {
        return receive([code](osip_message_t *m) { return MSG_IS_RESPONSE(m) && m->status_code == code; },
                       timeout_ms, pump);
    }

    void send(const std::string &text, int port) const
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<sockaddr *>(&a), sizeof a);
    }

    // An answer to a request the core sent, with this far end's Contact, extra header lines and an
    // optional SDP body.
    std::string answer(const osip_message_t *req, int code, const std::string &phrase,
                       const std::string &extra = "", const std::string &sdp = "",
                       const std::string &to_tag = "far1") const
    {
        return sippeer::sip_answer(req, std::to_string(code) + " " + phrase, to_tag,
                                   "Contact: <sip:2002@" + host_port() + ">\r\n" + extra,
                                   sdp.empty() ? "" : "application/sdp", sdp);
    }

    // An INVITE from this far end to `to` on the core's port.
    std::string invite(const std::string &call_id, const std::string &from_display, int core_port,
                       const std::string &extra = "") const
    {
        std::string s = "INVITE sip:1001@127.0.0.1:" + std::to_string(core_port) + " SIP/2.0\r\n";
        s += "Via: SIP/2.0/UDP " + host_port() + ";branch=z9hG4bK" + call_id + ";rport\r\n";
        s += "From: \"" + from_display + "\" <sip:3003@" + host_port() + ">;tag=in" + call_id + "\r\n";
        s += "To: <sip:1001@127.0.0.1:" + std::to_string(core_port) + ">\r\n";
        s += "Call-ID: " + call_id + "@127.0.0.1\r\nCSeq: 1 INVITE\r\nMax-Forwards: 70\r\n";
        s += "Contact: <sip:3003@" + host_port() + ">\r\n" + extra + "Content-Length: 0\r\n\r\n";
        return s;
    }

    // A request of the far end inside the dialog of the core's INVITE (answered with To tag "far1").
    std::string in_dialog(const osip_message_t *inv, const std::string &method, int cseq,
                          const std::string &extra = "", const std::string &content_type = "",
                          const std::string &body = "") const
    {
        char *text = nullptr;
        osip_contact_t *contact = nullptr;
        osip_message_get_contact(inv, 0, &contact);
        std::string target = "sip:1001@127.0.0.1";
        if (contact && contact->url) {
            osip_uri_to_str(contact->url, &text);
            target = text;
            osip_free(text);
        }
        std::string s = method + " " + target + " SIP/2.0\r\n";
        s += "Via: SIP/2.0/UDP " + host_port() + ";branch=z9hG4bK" + method + std::to_string(cseq) +
             ";rport\r\n";
        osip_to_to_str(inv->to, &text);
        s += std::string("From: ") + text + ";tag=far1\r\n";
        osip_free(text);
        osip_from_to_str(inv->from, &text);
        s += std::string("To: ") + text + "\r\n";
        osip_free(text);
        osip_call_id_to_str(inv->call_id, &text);
        s += std::string("Call-ID: ") + text + "\r\n";
        osip_free(text);
        s += "CSeq: " + std::to_string(cseq) + " " + method + "\r\nMax-Forwards: 70\r\n";
        s += "Contact: <sip:2002@" + host_port() + ">\r\n" + extra;
        if (!content_type.empty())
            s += "Content-Type: " + content_type + "\r\n";
        s += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        return s;
    }

  private:
    int fd_ = -1;
    int port_ = 0;
};

// An audio answer of the far end with one codec (payload number and name) on port 40000.
inline std::string answer_sdp(int payload, const char *name, const char *dir = "sendrecv")
{
    return "v=0\r\no=far 1 1 IN IP4 127.0.0.1\r\ns=Talk\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
           "m=audio 40000 RTP/AVP " +
           std::to_string(payload) + "\r\na=rtpmap:" + std::to_string(payload) + " " + name +
           "/8000\r\na=" + dir + "\r\n";
}

struct Status
{
    std::string text;
    int code;
    bool operator==(const Status &o) const { return text == o.text && code == o.code; }
};
inline std::ostream &operator<<(std::ostream &os, const Status &s)
{
    return os << "(\"" << s.text << "\", " << s.code << ")";
}

class CoreFixture : public ::testing::Test
{
  protected:
    static std::atomic<int64_t> now;
    static int64_t fake_now() { return now.load(); }

    void SetUp() override
    {
        parser_init();
        now = 1700000000;
        ua_core_set_clock(&CoreFixture::fake_now);
        ua_core_set_user_agent_parts("windows", "q_v1.2.0", "pl", "2.0.1.5", "pl", "pl");
        UaCoreCallbacks vt{};
        vt.display_status = &CoreFixture::on_status;
        vt.display_warning = &CoreFixture::on_warning;
        vt.call_state_changed = &CoreFixture::on_call_state;
        ASSERT_EQ(ua_core_init(&core, &vt, "", nullptr, this), 0);
        started = true;
        ASSERT_FALSE(listen_failed());
    }
    void TearDown() override
    {
        if (started)
            ua_core_uninit(&core);
        ua_core_set_clock(nullptr);
    }

    bool listen_failed() const
    {
        for (const auto &w : warnings)
            if (w.find("Could not start udp transport") == 0)
                return true;
        return false;
    }

    // One cycle of the SDK's iterate thread.
    void iterate() { ua_core_iterate(&core); }
    // Cycles until the condition holds (at most timeout_ms).
    bool iterate_until(const std::function<bool()> &cond, int timeout_ms = 5000)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (!cond()) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            iterate();
            usleep(2000);
        }
        return true;
    }
    std::function<void()> pump()
    {
        return [this] { iterate(); };
    }

    bool has_status(const std::string &text, int code) const
    {
        for (const auto &s : statuses)
            if (s.text == text && s.code == code)
                return true;
        return false;
    }
    bool has_status_containing(const std::string &part) const
    {
        for (const auto &s : statuses)
            if (s.text.find(part) != std::string::npos)
                return true;
        return false;
    }

    // The account the SDK sets up: proxy "sip:<far end>", identity "\"\"<sip:1001@<far end>>".
    int setup_account(bool enable_register, const std::string &password = "")
    {
        std::string server = far.host_port();
        return ua_core_setup_account(&core, ("sip:" + server).c_str(),
                                     ("\"\"<sip:1001@" + server + ">").c_str(), "1001", password.c_str(),
                                     "127.0.0.1", 0, enable_register ? 1 : 0);
    }

    // An outgoing call to 2002 through the account; the far end has received its INVITE (kept in `invite`).
    UaCall *place_call()
    {
        if (!core.default_proxy) {
            EXPECT_EQ(setup_account(false), 0);
        }
        UaCall *call = ua_core_invite(&core, "2002");
        EXPECT_NE(call, nullptr);
        if (!call)
            return nullptr;
        if (invite)
            osip_message_free(invite);
        invite = far.request("INVITE");
        EXPECT_NE(invite, nullptr);
        return call;
    }
    // The far end answers the call's INVITE; the core runs until the answer's status arrives.
    void far_answers(int code, const std::string &phrase, const std::string &extra = "",
                     const std::string &sdp = "")
    {
        ASSERT_NE(invite, nullptr);
        far.send(far.answer(invite, code, phrase, extra, sdp), core.transports.udp_port);
    }
    // A call connected with G729 (state 7).
    UaCall *connected_call()
    {
        UaCall *call = place_call();
        if (!call)
            return nullptr;
        far_answers(200, "OK", "", answer_sdp(18, "G729"));
        EXPECT_TRUE(iterate_until([call] { return call->state == UaCallStreamsRunning; }));
        return call;
    }
    // An incoming call from "Alice" rung by the core (state 1); null when the core did not take it.
    UaCall *incoming_call(const std::string &call_id = "in1", const std::string &display = "Alice",
                          const std::string &extra = "")
    {
        far.send(far.invite(call_id, display, core.transports.udp_port, extra), core.transports.udp_port);
        iterate_until([this] { return core.calls != nullptr; });
        return core.calls ? static_cast<UaCall *>(core.calls->data) : nullptr;
    }

    UaCore core{};
    bool started = false;
    FarEnd far;
    osip_message_t *invite = nullptr;
    std::vector<Status> statuses;
    std::vector<std::string> warnings;
    std::vector<std::pair<UaCall *, int>> call_states;

    ~CoreFixture() override
    {
        if (invite)
            osip_message_free(invite);
    }

  private:
    static CoreFixture *self(UaCore *core) { return static_cast<CoreFixture *>(core->user_data); }
    static void on_status(UaCore *core, const char *text, int code)
    {
        self(core)->statuses.push_back({text, code});
    }
    static void on_warning(UaCore *core, const char *text) { self(core)->warnings.emplace_back(text); }
    static void on_call_state(UaCore *core, UaCall *call, int state, const char *)
    {
        self(core)->call_states.emplace_back(call, state);
    }
};

inline std::atomic<int64_t> CoreFixture::now{0};

} // namespace coretest
