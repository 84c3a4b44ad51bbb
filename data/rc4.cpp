// The RC4 functions are deprecated in OpenSSL 3 but kept, without the legacy provider; this is the one
// place that calls them.
#define OPENSSL_SUPPRESS_DEPRECATED 1
#include "data/rc4.h"

#include <openssl/crypto.h>
#include <openssl/rc4.h>

static_assert(sizeof(RC4_KEY) <= 1040, "RC4 state storage too small");

Rc4State::~Rc4State()
{
    OPENSSL_cleanse(m_state, sizeof m_state);
}

void Rc4State::SetKey(const void *key, std::size_t keyLength)
{
    RC4_set_key(reinterpret_cast<RC4_KEY *>(m_state), static_cast<int>(keyLength),
                static_cast<const unsigned char *>(key));
}

void Rc4State::Apply(void *data, std::size_t length)
{
    auto *p = static_cast<unsigned char *>(data);
    RC4(reinterpret_cast<RC4_KEY *>(m_state), length, p, p);
}
