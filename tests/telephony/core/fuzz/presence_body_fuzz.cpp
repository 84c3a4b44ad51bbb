// Feeds arbitrary bytes to the presence body reader and the style test, and to the SAL's check of a
// received NOTIFY: once as the body of a presence NOTIFY (the check must agree with the reader), once as
// a whole SIP text.
#include <osipparser2/osip_parser.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "presence_body.h"
#include "sipstack/sip_body_guard.h"
#include "sal_internal.h"

namespace {

const char kNotifyHead[] = "NOTIFY sip:10086@127.0.0.1 SIP/2.0\r\n"
                           "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK1\r\n"
                           "From: <sip:buddy@127.0.0.1>;tag=1\r\n"
                           "To: <sip:10086@127.0.0.1>;tag=2\r\n"
                           "Call-ID: 1\r\n"
                           "CSeq: 1 NOTIFY\r\n"
                           "Event: presence\r\n"
                           "Subscription-State: active\r\n"
                           "Content-Type: application/pidf+xml\r\n";

void check_message(const char *text, size_t len)
{
    // The stack refuses these before libosip2 parses them (it would lose memory on them).
    if (sip_body_repeats_part_content_type(text, len))
        return;
    osip_message_t *msg = nullptr;
    if (osip_message_init(&msg) != 0)
        return;
    // The parser may read a little past the text: it gets spare zero bytes.
    std::string copy(text, len);
    copy.append(8, '\0');
    if (osip_message_parse(msg, copy.data(), len) == 0)
        (void)sal_presence_notify_acceptable(msg);
    osip_message_free(msg);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool parser_ready = (parser_init(), true);
    (void)parser_ready;
    const char *body = reinterpret_cast<const char *>(data);
    SalPresenceStatus status = SalPresenceOffline;
    const int read = sal_presence_read_body(body, size, &status);
    if (read == 0 && (status < SalPresenceOffline || status > SalPresenceOuttolunch))
        __builtin_trap();
    (void)sal_presence_style_of_body(body, size);

    osip_message_t *msg = nullptr;
    if (osip_message_init(&msg) == 0) {
        const std::string head(kNotifyHead);
        std::string text = head + "Content-Length: " + std::to_string(size) + "\r\n\r\n";
        text.append(body, size);
        std::string copy = text;
        copy.append(8, '\0');
        if (osip_message_parse(msg, copy.data(), text.size()) == 0) {
            osip_body_t *parsed = nullptr;
            // A body the parser kept whole must get the reader's verdict.
            if (osip_message_get_body(msg, 0, &parsed) >= 0 && parsed != nullptr && parsed->length == size &&
                size > 0 && std::memcmp(parsed->body, body, size) == 0) {
                if (sal_presence_notify_acceptable(msg) != (read == 0 ? 1 : 0))
                    __builtin_trap();
            }
        }
        osip_message_free(msg);
    }
    check_message(body, size);
    return 0;
}
