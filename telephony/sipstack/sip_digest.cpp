// Digest computation (RFC 2617) with libosip2's MD5, the Authorization headers built from a challenge,
// and the AKA password (RFC 3310 / RFC 4169) computed with MILENAGE.
#include "sip_digest.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/random.h>

#include <osipparser2/osip_md5.h>

#include "crypto_library.h"
#include "sip_osip_util.h"
#include "sipstack_text.h"

namespace {

// Turns a server's Digest challenge into the header that answers it, and remembers challenges per
// Call-ID. Both public builders lead to build_header, which hashes through calc_digest_ha1 and
// calc_digest_response; for the AKA algorithms aka_response first derives the password from the
// decoded nonce with the MILENAGE functions over AES. The nonce table lives in g_sipstack, while
// the client nonce is one text kept here and drawn on first use. nonce_table_clear empties both,
// so the next use draws a new one.
char g_cnonce[9];

// A running MD5 whose add calls chain. hex and raw both finish the context, so an object gives one
// digest and must not be fed or read again afterwards.
struct Md5
{
    osip_MD5_CTX ctx;
    Md5() { osip_MD5Init(&ctx); }
    Md5 &add(const char *s)
    {
        // A null part hashes like an empty one; the colons around it are still added by the
        // callers.
        if (s)
            osip_MD5Update(&ctx, reinterpret_cast<unsigned char *>(const_cast<char *>(s)),
                           unsigned(strlen(s)));
        return *this;
    }
    Md5 &add_bytes(const unsigned char *b, size_t n)
    {
        osip_MD5Update(&ctx, const_cast<unsigned char *>(b), unsigned(n));
        return *this;
    }
    void hex(char out[33])
    {
        unsigned char d[16];
        osip_MD5Final(d, &ctx);
        digest_to_hex(d, out);
    }
    void raw(unsigned char d[16]) { osip_MD5Final(d, &ctx); }
};

// The text without its enclosing double quotes, into buf.
void unquote(const char *text, char *buf, size_t size)
{
    if (!text) {
        sip_copy_text(buf, size, "");
        return;
    }
    size_t n = strlen(text);
    if (n >= 2 && text[0] == '"' && text[n - 1] == '"') {
        size_t len = n - 2 < size - 1 ? n - 2 : size - 1;
        memcpy(buf, text + 1, len);
        buf[len] = '\0';
    } else {
        sip_copy_text(buf, size, text);
    }
}

// The new text comes from osip_malloc, because the header it is set in frees it later. A null text
// gives two quotes with nothing between them; a null result means that memory ran out.
char *quoted(const char *text)
{
    size_t n = strlen(text ? text : "");
    char *q = static_cast<char *>(osip_malloc(n + 3));
    if (!q)
        return nullptr;
    q[0] = '"';
    memcpy(q + 1, text ? text : "", n);
    q[n + 1] = '"';
    q[n + 2] = '\0';
    return q;
}

// 0 MD5, 1 AKAv1-MD5, 2 AKAv2-MD5, -1 unknown.
int algorithm_kind(const char *algorithm)
{
    // RFC 2617 takes MD5 when a challenge names no algorithm.
    if (!algorithm)
        return 0;
    char buf[64];
    unquote(algorithm, buf, sizeof buf);
    if (strcasecmp(buf, "MD5") == 0)
        return 0;
    if (strcasecmp(buf, "AKAv1-MD5") == 0)
        return 1;
    if (strcasecmp(buf, "AKAv2-MD5") == 0)
        return 2;
    return -1;
}

const char *algorithm_name(int kind)
{
    return kind == 1 ? "AKAv1-MD5" : kind == 2 ? "AKAv2-MD5" : "MD5";
}

void to_hex(const unsigned char *b, size_t n, char *out)
{
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < n; i++) {
        out[2 * i] = digits[b[i] >> 4];
        out[2 * i + 1] = digits[b[i] & 15];
    }
    out[2 * n] = '\0';
}

void xor16(const unsigned char *a, const unsigned char *b, unsigned char *out)
{
    for (int i = 0; i < 16; i++)
        out[i] = a[i] ^ b[i];
}

// Cyclic rotation towards the most significant end by a whole number of bytes.
void rotate(const unsigned char in[16], int bytes, unsigned char out[16])
{
    // With bytes = 4, out[0] is in[4] and out[12] is in[0]. The two arrays must differ, or bytes
    // already overwritten would be read back.
    for (int i = 0; i < 16; i++)
        out[i] = in[(i + bytes) % 16];
}

// E_K(rot(temp XOR OPc, r) XOR c) XOR OPc, the output functions of f2-f5.
void milenage_out(const unsigned char k[16], const unsigned char opc[16], const unsigned char temp[16],
                  int r_bytes, unsigned char c_last, unsigned char out[16])
{
    unsigned char x[16], y[16];
    xor16(temp, opc, x);
    rotate(x, r_bytes, y);
    // The constants c2 to c4 are zero except in their last byte, so this one XOR is the whole
    // step.
    y[15] ^= c_last;
    aes_encrypt_block(k, y, x);
    xor16(x, opc, out);
}

// Serves both header kinds because libosip2 gives the proxy types the same structure as the
// others. *out stays null unless the whole header was built.
int build_header(osip_www_authenticate_t *challenge, const char *uri, const char *userid, const char *passwd,
                 const char *ha1_given, osip_authorization_t **out, const char *method, const char *cnonce,
                 int nonce_count)
{
    *out = nullptr;
    if (!challenge || !passwd)
        return SIPSTACK_BADARG;
    const char *auth_type = osip_www_authenticate_get_auth_type(challenge);
    const char *realm = osip_www_authenticate_get_realm(challenge);
    const char *nonce = osip_www_authenticate_get_nonce(challenge);
    if (!auth_type || !realm || !nonce)
        return SIPSTACK_MISSING;
    if (strcasecmp(auth_type, "Digest") != 0)
        return SIPSTACK_FAILED;
    int kind = algorithm_kind(osip_www_authenticate_get_algorithm(challenge));
    if (kind < 0)
        return SIPSTACK_FAILED;

    osip_authorization_t *auth = nullptr;
    if (osip_authorization_init(&auth) != 0)
        return SIPSTACK_NOMEM;
    osip_authorization_set_auth_type(auth, osip_strdup("Digest"));
    osip_authorization_set_realm(auth, realm[0] ? osip_strdup(realm) : osip_strdup("\"\""));
    osip_authorization_set_nonce(auth, osip_strdup(nonce));
    const char *opaque = osip_www_authenticate_get_opaque(challenge);
    if (opaque)
        osip_authorization_set_opaque(auth, osip_strdup(opaque));
    osip_authorization_set_username(auth, quoted(userid));
    osip_authorization_set_uri(auth, quoted(uri));
    osip_authorization_set_algorithm(auth, osip_strdup(algorithm_name(kind)));

    const char *qop_options = osip_www_authenticate_get_qop_options(challenge);
    // Four is the length of the word auth. A shorter value, such as two quotes with nothing
    // inside, counts as no qop, and the response then takes the older form without nc and cnonce.
    bool with_qop = qop_options && strlen(qop_options) >= 4;
    // The same text goes into the header and into the hash, since the server recomputes the
    // response from what the header says: a count of 1 is 00000001 in both.
    char nc[16] = "";
    if (with_qop) {
        snprintf(nc, sizeof nc, "%.8i", nonce_count);
        osip_authorization_set_message_qop(auth, osip_strdup("auth"));
        osip_authorization_set_nonce_count(auth, osip_strdup(nc));
        osip_authorization_set_cnonce(auth, quoted(cnonce));
    }

    // The header repeats realm and nonce as received, quotes included, but the hash covers only
    // the text between the quotes.
    char realm_plain[256], nonce_plain[1024];
    unquote(realm, realm_plain, sizeof realm_plain);
    unquote(nonce, nonce_plain, sizeof nonce_plain);
    char aka_password[81] = "";
    const char *password = passwd;
    // For AKA, passwd is the secret key and the password is computed from it and the nonce. When
    // aka_response rejects the nonce the password is empty, and the header is still built with it.
    if (kind != 0) {
        aka_response(passwd, nonce_plain, kind, aka_password);
        password = aka_password;
    }
    char ha1[33];
    // A ready HA1 replaces user, realm and password in the hash; passwd must still be non-null to
    // get this far.
    if (ha1_given && ha1_given[0])
        sip_copy_text(ha1, ha1_given);
    else
        calc_digest_ha1("MD5", userid, realm_plain, password, nonce_plain, cnonce, ha1);
    // The AKA variants hash like MD5 (RFC 3310 takes the ordinary computation with RES as password).
    char response[33];
    calc_digest_response(ha1, nonce_plain, nc, cnonce, with_qop ? "auth" : nullptr, 0, method, uri, "",
                         response);
    osip_authorization_set_response(auth, quoted(response));
    // osip_strdup and quoted give null when memory runs out, so the parts that each header needs
    // are checked together here, before the caller gets it.
    if (!auth->auth_type || !auth->realm || !auth->nonce || !auth->username || !auth->uri ||
        !auth->response || !auth->algorithm) {
        osip_authorization_free(auth);
        return SIPSTACK_NOMEM;
    }
    *out = auth;
    return SIPSTACK_OK;
}

} // namespace

int build_authorization(osip_www_authenticate_t *challenge, const char *uri, const char *userid,
                        const char *passwd, const char *ha1, osip_authorization_t **out, const char *method,
                        const char *cnonce, int nonce_count)
{
    return build_header(challenge, uri, userid, passwd, ha1, out, method, cnonce, nonce_count);
}

int build_proxy_authorization(osip_proxy_authenticate_t *challenge, const char *uri, const char *userid,
                              const char *passwd, const char *ha1, osip_proxy_authorization_t **out,
                              const char *method, const char *cnonce, int nonce_count)
{
    return build_header(challenge, uri, userid, passwd, ha1, out, method, cnonce, nonce_count);
}

void digest_to_hex(const unsigned char digest[16], char out[33])
{
    to_hex(digest, 16, out);
}

// HA1 is the MD5 of user:realm:password. For md5-sess that digest, as 16 raw bytes and not as hex
// text, is hashed again with nonce and cnonce, which otherwise have no effect.
void calc_digest_ha1(const char *algorithm, const char *user, const char *realm, const char *password,
                     const char *nonce, const char *cnonce, char out[33])
{
    Md5 m;
    m.add(user).add(":").add(realm).add(":").add(password);
    if (algorithm && strcasecmp(algorithm, "md5-sess") == 0) {
        unsigned char raw[16];
        m.raw(raw);
        Md5 s;
        s.add_bytes(raw, 16).add(":").add(nonce).add(":").add(cnonce).hex(out);
        return;
    }
    m.hex(out);
}

// The result is the MD5 of HA1:nonce:nc:cnonce:qop:HA2, or of HA1:nonce:HA2 without a qop. A qop
// other than auth and auth-int counts as none, and entity_hash is read for auth-int alone.
void calc_digest_response(const char *ha1, const char *nonce, const char *nc, const char *cnonce,
                          const char *qop, int aka, const char *method, const char *uri,
                          const char *entity_hash, char out[33])
{
    char ha2[33];
    Md5 h2;
    h2.add(method).add(":").add(uri);
    if (qop && strcasecmp(qop, "auth-int") == 0)
        h2.add(":").add(entity_hash);
    h2.hex(ha2);
    Md5 r;
    r.add(ha1).add(":").add(nonce).add(":");
    if (qop && (strcasecmp(qop, "auth") == 0 || strcasecmp(qop, "auth-int") == 0)) {
        if (aka == 0)
            r.add(nc).add(":").add(cnonce).add(":").add(qop).add(":");
    }
    r.add(ha2).hex(out);
}

// A character outside the alphabet counts as 0, the same as 'A', so base64_decode reports no error
// for it.
int base64_value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return 0;
}

unsigned char *base64_decode(const char *text, size_t len, size_t *out_len)
{
    *out_len = 0;
    // Padding gives no bytes.
    while (len > 0 && text[len - 1] == '=')
        len--;
    // Room for the whole groups and a last partial one; the allocation adds a byte for the closing
    // zero. 43 characters reserve 33 + 1 bytes: 10 groups fill 30 and the 3 characters left over
    // fill 2.
    size_t max = len / 4 * 3 + 3;
    auto *out = static_cast<unsigned char *>(osip_malloc(max + 1));
    if (!out)
        return nullptr;
    size_t n = 0;
    size_t i = 0;
    for (; i + 4 <= len; i += 4) {
        // Four values of 6 bits make 24 bits, cut into three bytes: "TWFu" has the values 19, 22,
        // 5 and 46, which give 77, 97 and 110.
        unsigned v = unsigned(base64_value(text[i])) << 18 | unsigned(base64_value(text[i + 1])) << 12 |
                     unsigned(base64_value(text[i + 2])) << 6 | unsigned(base64_value(text[i + 3]));
        out[n++] = (unsigned char)(v >> 16);
        out[n++] = (unsigned char)(v >> 8);
        out[n++] = (unsigned char)v;
    }
    size_t rest = len - i;
    // Two characters left over hold 12 bits, enough for one byte, and three hold 18, enough for
    // two. A single one holds only 6 bits and is ignored.
    if (rest >= 2) {
        unsigned v = unsigned(base64_value(text[i])) << 18 | unsigned(base64_value(text[i + 1])) << 12;
        if (rest == 3)
            v |= unsigned(base64_value(text[i + 2])) << 6;
        out[n++] = (unsigned char)(v >> 16);
        if (rest == 3)
            out[n++] = (unsigned char)(v >> 8);
    }
    out[n] = 0;
    *out_len = n + 1;
    return out;
}

// One block of AES-128, the E_K of MILENAGE. There is no return value: without the crypto library,
// or when a call fails, the block comes out as zeros.
void aes_encrypt_block(const unsigned char key[16], const unsigned char in[16], unsigned char out[16])
{
    const SipCryptoLibrary *crypto = sip_crypto_library();
    if (!crypto) {
        memset(out, 0, 16);
        return;
    }
    EVP_CIPHER_CTX *ctx = crypto->EVP_CIPHER_CTX_new();
    int len = 0;
    // No final call follows, so the whole result must come from the one update: 16 bytes in, 16
    // out, and another length counts as a failure.
    if (!ctx || crypto->EVP_EncryptInit_ex(ctx, crypto->EVP_aes_128_ecb(), nullptr, key, nullptr) != 1 ||
        crypto->EVP_CIPHER_CTX_set_padding(ctx, 0) != 1 ||
        crypto->EVP_EncryptUpdate(ctx, out, &len, in, 16) != 1 || len != 16)
        memset(out, 0, 16);
    crypto->EVP_CIPHER_CTX_free(ctx);
}

void milenage_opc(const unsigned char k[16], const unsigned char op[16], unsigned char opc[16])
{
    unsigned char e[16];
    aes_encrypt_block(k, op, e);
    xor16(e, op, opc);
}

// MAC-A, by which the network proves that it knows the key. SQN and AMF fill the input block twice
// (6 + 2 + 6 + 2 bytes), and the first half of the output block is the result.
void milenage_f1(const unsigned char k[16], const unsigned char opc[16], const unsigned char rand[16],
                 const unsigned char sqn[6], const unsigned char amf[2], unsigned char mac_a[8])
{
    unsigned char x[16], temp[16], in1[16], y[16], z[16];
    xor16(rand, opc, x);
    aes_encrypt_block(k, x, temp);
    memcpy(in1, sqn, 6);
    memcpy(in1 + 6, amf, 2);
    memcpy(in1 + 8, sqn, 6);
    memcpy(in1 + 14, amf, 2);
    xor16(in1, opc, x);
    rotate(x, 8, y); // r1 = 64 bits, c1 = 0
    xor16(y, temp, z);
    aes_encrypt_block(k, z, x);
    xor16(x, opc, y);
    memcpy(mac_a, y, 8);
}

void milenage_f2345(const unsigned char k[16], const unsigned char opc[16], const unsigned char rand[16],
                    unsigned char res[8], unsigned char ck[16], unsigned char ik[16], unsigned char ak[6])
{
    unsigned char x[16], temp[16], out[16];
    xor16(rand, opc, x);
    aes_encrypt_block(k, x, temp);
    milenage_out(k, opc, temp, 0, 1, out); // r2 = 0, c2 = 1
    // f2 and f5 share one output block: RES is its bytes 8 to 15, AK its bytes 0 to 5.
    memcpy(res, out + 8, 8);
    memcpy(ak, out, 6);
    milenage_out(k, opc, temp, 4, 2, ck); // r3 = 32 bits, c3 = 2
    milenage_out(k, opc, temp, 8, 4, ik); // r4 = 64 bits, c4 = 4
}

void aka_response(const char *k_text, const char *nonce, int version, char out[81])
{
    out[0] = '\0';
    if (!nonce)
        return;
    size_t nonce_len = strnlen(nonce, 2047);
    size_t n = 0;
    unsigned char *bytes = base64_decode(nonce, nonce_len, &n);
    if (!bytes)
        return;
    // RAND and AUTN take 16 bytes each, and base64_decode counts its closing zero too, hence 33.
    // Bytes after the first 32 are ignored.
    if (n < 1 + 32) {
        osip_free(bytes);
        return;
    }
    unsigned char k[16] = {0}, op[16] = {0}, opc[16];
    // The key is made of the characters of the text themselves, at most 16; a shorter text is
    // filled up with zero bytes.
    size_t klen = k_text ? strnlen(k_text, 16) : 0;
    memcpy(k, k_text, klen);
    milenage_opc(k, op, opc);
    const unsigned char *rand = bytes;
    // AUTN is SQN XOR AK (6 bytes), AMF (2) and the MAC (8), hence the offsets 0, 6 and 8 below.
    // AK has to be known first, because f1 needs the plain SQN to recompute the MAC.
    const unsigned char *autn = bytes + 16;
    unsigned char res[8], ck[16], ik[16], ak[6], sqn[6], xmac[8];
    milenage_f2345(k, opc, rand, res, ck, ik, ak);
    for (int i = 0; i < 6; i++)
        sqn[i] = autn[i] ^ ak[i];
    milenage_f1(k, opc, rand, sqn, autn + 6, xmac);
    bool authentic = memcmp(xmac, autn + 8, 8) == 0;
    osip_free(bytes);
    if (!authentic)
        return;
    // Each part ends with a zero that the next one overwrites: RES fills 0 to 15, IK 16 to 47, CK
    // 48 to 79, and the last zero sits at 80.
    to_hex(res, 8, out);
    if (version == 2) {
        to_hex(ik, 16, out + 16);
        to_hex(ck, 16, out + 48);
    }
}

const char *sipstack_client_nonce(void)
{
    // Empty means that none was drawn since the start or since nonce_table_clear. The pointer
    // returned is to the shared buffer, so a later draw changes its text.
    if (g_cnonce[0] == '\0')
        sipstack_new_client_nonce();
    return g_cnonce;
}

void sipstack_new_client_nonce(void)
{
    // Straight from the kernel's generator: OpenSSL's would first load its configuration and providers,
    // which would cost the start-up of the stack several milliseconds.
    unsigned char b[4];
    // With GRND_NONBLOCK the call fails at once when the kernel's generator is not ready yet,
    // instead of holding up the caller; the stack's own random number then fills in.
    if (getrandom(b, sizeof b, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof b)) {
        unsigned v = sip_random_number();
        memcpy(b, &v, sizeof b);
    }
    to_hex(b, 4, g_cnonce);
}

namespace {

// Two challenges without a realm count as the same; one with and one without do not.
bool same_realm(osip_www_authenticate_t *a, osip_www_authenticate_t *b)
{
    const char *ra = a ? osip_www_authenticate_get_realm(a) : nullptr;
    const char *rb = b ? osip_www_authenticate_get_realm(b) : nullptr;
    if (!ra && !rb)
        return true;
    return ra && rb && strcasecmp(ra, rb) == 0;
}

// Zeroing also empties call_id, which is how the table marks a free slot.
void free_entry(NonceEntry &e)
{
    if (e.challenge)
        osip_www_authenticate_free(e.challenge);
    memset(&e, 0, sizeof e);
}

} // namespace

// A Call-ID has one entry per realm, so servers of different realms can challenge the same call
// side by side. A full table gives -1; a challenge that cannot be copied gives 0 but leaves no
// entry.
int nonce_table_add(const char *call_id, osip_www_authenticate_t *challenge, int code)
{
    if (!call_id || !challenge)
        return SIPSTACK_BADARG;
    for (NonceEntry &e : g_sipstack.nonce_table) {
        // Only as much of the Call-ID is compared as an entry can hold, since a longer one is
        // stored cut.
        if (e.call_id[0] == '\0' || strncasecmp(e.call_id, call_id, sizeof e.call_id - 1) != 0)
            continue;
        if (!same_realm(e.challenge, challenge))
            continue;
        osip_www_authenticate_t *copy = nullptr;
        if (e.challenge)
            osip_www_authenticate_free(e.challenge);
        e.challenge = nullptr;
        if (osip_www_authenticate_clone(challenge, &copy) != 0 || !copy) {
            free_entry(e);
            return SIPSTACK_OK;
        }
        e.challenge = copy;
        // A new nonce starts its count at 1 again, while the entry keeps the cnonce it was created
        // with.
        e.nonce_count = 1;
        e.code = code;
        return SIPSTACK_OK;
    }
    for (NonceEntry &e : g_sipstack.nonce_table) {
        if (e.call_id[0] != '\0')
            continue;
        sip_copy_text(e.call_id, call_id);
        sip_copy_text(e.cnonce, sipstack_client_nonce());
        e.nonce_count = 1;
        e.code = code;
        if (osip_www_authenticate_clone(challenge, &e.challenge) != 0 || !e.challenge)
            free_entry(e);
        return SIPSTACK_OK;
    }
    return SIPSTACK_FAILED;
}

int nonce_table_remove(const char *call_id)
{
    if (!call_id)
        return SIPSTACK_NOTFOUND;
    int rc = SIPSTACK_NOTFOUND;
    // The loop does not stop at the first hit, as one Call-ID may have entries for several realms.
    for (NonceEntry &e : g_sipstack.nonce_table) {
        if (e.call_id[0] != '\0' && strncasecmp(e.call_id, call_id, sizeof e.call_id - 1) == 0) {
            free_entry(e);
            rc = SIPSTACK_OK;
        }
    }
    return rc;
}

void nonce_table_clear(void)
{
    for (NonceEntry &e : g_sipstack.nonce_table)
        free_entry(e);
    g_cnonce[0] = '\0';
}
