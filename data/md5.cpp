/*
 * Computes an MD5 digest through OpenSSL and spells each byte as two digits, high half first, so
 * 0xA7 becomes "a7".
 */
#include "data/md5.h"

#include <openssl/evp.h>

void Md5Hex(const void *bytes, std::size_t length, char out[33])
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    // A failed digest yields an empty string, which callers can tell from the usual 32 digits.
    if (!EVP_Digest(bytes, length, digest, &n, EVP_md5(), nullptr) || n != 16) {
        out[0] = '\0';
        return;
    }
    static const char digits[] = "0123456789abcdef";
    for (unsigned int i = 0; i < 16; ++i) {
        out[2 * i] = digits[digest[i] >> 4];
        out[2 * i + 1] = digits[digest[i] & 0x0F];
    }
    out[32] = '\0';
}

std::string Md5Hex(std::string_view text)
{
    char out[33];
    Md5Hex(text.data(), text.size(), out);
    return out;
}
