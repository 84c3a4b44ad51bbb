// OpenSSL's libcrypto as the stack uses it (RC4 under the datagram framing, AES under AKA), opened at the
// first use rather than at the program's start, or ahead of it by sipstack_open_cipher (which the SDK has
// the SAL run on a thread of its own once its threads run), so that the first datagram need not wait.
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

#include <openssl/evp.h>
#include <openssl/rc4.h>

#define PL_CRYPTO_FUNCTIONS(X)                                                                               \
    X(RC4_set_key)                                                                                           \
    X(RC4)                                                                                                   \
    X(EVP_CIPHER_CTX_new)                                                                                    \
    X(EVP_CIPHER_CTX_free)                                                                                   \
    X(EVP_CIPHER_CTX_set_padding)                                                                            \
    X(EVP_EncryptInit_ex)                                                                                    \
    X(EVP_EncryptUpdate)                                                                                     \
    X(EVP_aes_128_ecb)

struct SipCryptoLibrary
{
#define PL_CRYPTO_MEMBER(name) decltype(&::name) name;
    PL_CRYPTO_FUNCTIONS(PL_CRYPTO_MEMBER)
#undef PL_CRYPTO_MEMBER
};

// The library's functions, or NULL when it cannot be opened (logged once). Opened once and kept; a use
// while another thread opens it waits for it.
const SipCryptoLibrary *sip_crypto_library(void);
