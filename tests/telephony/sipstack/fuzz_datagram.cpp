// Fuzz target: whatever arrives on the UDP socket, through the receive path (unscramble, terminate,
// hand to the stack's incoming entry), then the transactions it made run and end. Nothing goes on any
// wire (fuzz_support.h); each input meets the same state.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "sipstack/sip_body_guard.h"
#include "telephony/sipstack/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::start_stack();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!g_sipstack.osip)
        return 0;
    // The transport receives at most 4000 bytes into a 4001-byte buffer and drops 5 bytes or fewer.
    unsigned char buf[SIP_DATAGRAM_RECEIVE_MAX + 1];
    size_t n = size > size_t(SIP_DATAGRAM_RECEIVE_MAX) ? size_t(SIP_DATAGRAM_RECEIVE_MAX) : size;
    if (n <= 5)
        return 0;
    memcpy(buf, data, n);
    int deciphered = 0;
    sip_datagram_unscramble(buf, &n, &deciphered);
    buf[n] = '\0';
    const char *text = reinterpret_cast<const char *>(buf);
    // The parse the incoming entry starts with (after its check of multipart bodies that libosip2 would
    // lose memory on), then the entry itself.
    osip_message_t *m = nullptr;
    if (!sip_body_repeats_part_content_type(text, n) && osip_message_init(&m) == 0) {
        if (osip_message_parse(m, text, n) == 0) {
            char *out = nullptr;
            size_t out_len = 0;
            if (osip_message_to_str(m, &out, &out_len) == 0)
                osip_free(out);
        }
        osip_message_free(m);
    }
    // As the UDP transport calls it: on the reading thread, without the stack lock.
    handle_incoming_message(text, n, -1, "127.0.0.1", 5060);
    fuzz::settle();
    return 0;
}
