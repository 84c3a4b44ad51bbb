// The SIP datagram framing shared with the service's SIP servers. It is obfuscation, not protection:
// the key is the header, which travels in clear.
#include <stdlib.h>
#include <string.h>

#include "build_settings.h"
#include "crypto_library.h"
#include "sipstack_transport.h"

namespace {

const unsigned char kMarker[5] = PL_SIP_MARKER_BYTES;
const unsigned char kFixed[6] = PL_SIP_FIXED_BYTES;
const unsigned char kKeepAliveKind[5] = PL_SIP_KEEPALIVE_KIND_BYTES;

// One key schedule per datagram, keyed by its 13 header bytes; false without the cipher library.
bool rc4_under_header(const unsigned char *header, const unsigned char *in, unsigned char *out, size_t len)
{
    const SipCryptoLibrary *crypto = sip_crypto_library();
    if (!crypto)
        return false;
    RC4_KEY key;
    crypto->RC4_set_key(&key, SIP_DATAGRAM_HEADER, header);
    crypto->RC4(&key, len, in, out);
    return true;
}

} // namespace

unsigned char *sip_datagram_scramble(const char *text, size_t len, size_t *out_len)
{
    if (len > 0xffff || (!text && len > 0))
        return nullptr;
    auto *buf = static_cast<unsigned char *>(malloc(len + SIP_DATAGRAM_HEADER + 1));
    if (!buf)
        return nullptr;
    memcpy(buf, kMarker, sizeof kMarker);
    memcpy(buf + 5, kFixed, sizeof kFixed);
    buf[11] = static_cast<unsigned char>(len >> 8);
    buf[12] = static_cast<unsigned char>(len & 0xff);
    if (len > 0) {
        memcpy(buf + SIP_DATAGRAM_HEADER, text, len);
        if (!rc4_under_header(buf, buf + SIP_DATAGRAM_HEADER, buf + SIP_DATAGRAM_HEADER, len)) {
            free(buf);
            return nullptr;
        }
    }
    buf[SIP_DATAGRAM_HEADER + len] = 0;
    if (out_len)
        *out_len = len + SIP_DATAGRAM_HEADER + 1;
    return buf;
}

void sip_datagram_unscramble(unsigned char *buf, size_t *len, int *deciphered)
{
    if (deciphered)
        *deciphered = 0;
    size_t n = *len;
    if (n > SIP_DATAGRAM_UNSCRAMBLE_MAX || n < SIP_DATAGRAM_HEADER)
        return;
    if (memcmp(buf, kMarker, 4) != 0)
        return;
    size_t text_len = size_t(buf[11]) << 8 | buf[12];
    if (text_len > n - SIP_DATAGRAM_HEADER)
        return;
    if (!sip_crypto_library())
        return; // cannot be deciphered: handed on as received
    unsigned char header[SIP_DATAGRAM_HEADER];
    memcpy(header, buf, sizeof header);
    // The text moves to the start of the buffer; the key stays the received header.
    memmove(buf, buf + SIP_DATAGRAM_HEADER, text_len);
    rc4_under_header(header, buf, buf, text_len);
    buf[text_len] = 0;
    *len = text_len;
    if (deciphered)
        *deciphered = 1;
}

void sip_keepalive_datagram(int64_t account, unsigned char out[SIP_KEEPALIVE_SIZE])
{
    memcpy(out, kKeepAliveKind, sizeof kKeepAliveKind);
    uint64_t v = static_cast<uint64_t>(account);
    for (int i = 0; i < 8; i++)
        out[5 + i] = static_cast<unsigned char>(v >> (8 * i));
}
