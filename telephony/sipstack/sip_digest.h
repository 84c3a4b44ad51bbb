// Digest access authentication (MD5, AKAv1-MD5, AKAv2-MD5) and the table of stored challenges that lets
// later requests of a Call-ID carry credentials at once.
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

#include <stddef.h>
#include <stdint.h>

#include "sipstack.h"

// 0 and a new header; -2 no password or no challenge, -5 challenge without auth type, realm or nonce,
// -1 not Digest or an unknown algorithm, -4 storage.
int build_authorization(osip_www_authenticate_t *challenge, const char *uri, const char *userid,
                        const char *passwd, const char *ha1, osip_authorization_t **out, const char *method,
                        const char *cnonce, int nonce_count);
int build_proxy_authorization(osip_proxy_authenticate_t *challenge, const char *uri, const char *userid,
                              const char *passwd, const char *ha1, osip_proxy_authorization_t **out,
                              const char *method, const char *cnonce, int nonce_count);

void calc_digest_ha1(const char *algorithm, const char *user, const char *realm, const char *password,
                     const char *nonce, const char *cnonce, char out[33]);
// aka: 0 MD5, 1 AKAv1, 2 AKAv2. With qop and a non-zero aka the nc, cnonce and qop are left out.
void calc_digest_response(const char *ha1, const char *nonce, const char *nc, const char *cnonce,
                          const char *qop, int aka, const char *method, const char *uri,
                          const char *entity_hash, char out[33]);
void digest_to_hex(const unsigned char digest[16], char out[33]);

// The AKA password: RES (16 hex characters), for version 2 followed by IK and CK (80 in all); empty when
// the nonce is short or the network is not authentic. out must hold 81 bytes.
void aka_response(const char *k, const char *nonce, int version, char out[81]);
// New bytes (free with osip_free) followed by a zero byte; *out_len counts that zero byte.
unsigned char *base64_decode(const char *text, size_t len, size_t *out_len);
int base64_value(char c);

void aes_encrypt_block(const unsigned char key[16], const unsigned char in[16], unsigned char out[16]);
void milenage_opc(const unsigned char k[16], const unsigned char op[16], unsigned char opc[16]);
void milenage_f1(const unsigned char k[16], const unsigned char opc[16], const unsigned char rand[16],
                 const unsigned char sqn[6], const unsigned char amf[2], unsigned char mac_a[8]);
void milenage_f2345(const unsigned char k[16], const unsigned char opc[16], const unsigned char rand[16],
                    unsigned char res[8], unsigned char ck[16], unsigned char ik[16], unsigned char ak[6]);

// The client nonce of this stack start: eight lower-case hexadecimal characters drawn at random.
const char *sipstack_client_nonce(void);
void sipstack_new_client_nonce(void);

int nonce_table_add(const char *call_id, osip_www_authenticate_t *challenge, int code); // 0 or -1
int nonce_table_remove(const char *call_id);                                            // 0 or -6
