// A plain RC4 for the tests, independent of the product's cipher code.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <vector>

// Runs the RC4 key schedule, then XORs the keystream over the input into a new vector, so one call
// serves to encipher and decipher alike; key_len must not be zero, since it divides the key index.
inline std::vector<uint8_t> test_rc4(const uint8_t *key, size_t key_len, const uint8_t *data, size_t len)
{
    uint8_t s[256];
    for (int i = 0; i < 256; i++)
        s[i] = uint8_t(i);
    for (int i = 0, j = 0; i < 256; i++) {
        j = (j + s[i] + key[i % key_len]) & 0xff;
        uint8_t t = s[i];
        s[i] = s[j];
        s[j] = t;
    }
    std::vector<uint8_t> out(len);
    for (size_t n = 0, i = 0, j = 0; n < len; n++) {
        i = (i + 1) & 0xff;
        j = (j + s[i]) & 0xff;
        uint8_t t = s[i];
        s[i] = s[j];
        s[j] = t;
        out[n] = data[n] ^ s[(s[i] + s[j]) & 0xff];
    }
    return out;
}
