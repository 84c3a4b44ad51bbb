// The text of a far end's response to a SIP request it received, for the tests that play the far end of
// the SIP stack or of the core on a loopback socket.
#pragma once

#include <osipparser2/osip_parser.h>

#include <cstdlib>
#include <string>

namespace sippeer {

// The "tag" parameter of the request's To header, or null.
inline const char *to_tag_of(const osip_message_t *req)
{
    osip_generic_param_t *p = nullptr;
    // (libosip2 takes the name as char *.)
    if (!req->to || osip_generic_param_get_byname(&req->to->gen_params, const_cast<char *>("tag"), &p) != 0 ||
        !p)
        return nullptr;
    return p->gvalue;
}

// A response to `req` with the status line `status` ("200 OK"): the request's Via headers, From, To,
// Call-ID and CSeq, then `extra` (whole header lines, each ending in CRLF), then the body with its
// Content-Type (none when the body is empty) and Content-Length. The To header gets ";tag=<to_tag>" when
// the status is above 100, `to_tag` is not empty and the request's To has no tag yet (a request inside a
// dialog already carries ours).
inline std::string sip_answer(const osip_message_t *req, const std::string &status, const std::string &to_tag,
                              const std::string &extra = "", const std::string &content_type = "",
                              const std::string &body = "")
{
    std::string s = "SIP/2.0 " + status + "\r\n";
    char *text = nullptr;
    for (int pos = 0; !osip_list_eol(&req->vias, pos); pos++) {
        osip_via_to_str(static_cast<osip_via_t *>(osip_list_get(&req->vias, pos)), &text);
        s += std::string("Via: ") + text + "\r\n";
        osip_free(text);
    }
    osip_from_to_str(req->from, &text);
    s += std::string("From: ") + text + "\r\n";
    osip_free(text);
    const bool tagged = std::atoi(status.c_str()) > 100 && !to_tag.empty() && !to_tag_of(req);
    osip_to_to_str(req->to, &text);
    s += std::string("To: ") + text + (tagged ? ";tag=" + to_tag : "") + "\r\n";
    osip_free(text);
    osip_call_id_to_str(req->call_id, &text);
    s += std::string("Call-ID: ") + text + "\r\n";
    osip_free(text);
    s += std::string("CSeq: ") + req->cseq->number + " " + req->cseq->method + "\r\n";
    s += extra;
    if (!body.empty())
        s += "Content-Type: " + content_type + "\r\n";
    s += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return s;
}

} // namespace sippeer
