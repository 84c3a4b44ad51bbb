// The password cipher of the service's messages: RC4 with hexadecimal text on both sides, keyed by a
// per-sign-on key that the service hands out enciphered under a built-in key (a build setting that must
// match the service's). One object serves one request on one worker; nothing is shared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// 2n upper-case hexadecimal digits, the high half of each byte first.
std::string BytesToHex(const void *bytes, std::size_t n);
// Decodes pairs of upper-case hexadecimal digits; empty for an empty or odd-length text or any character
// other than 0-9 and A-F.
std::string HexToBytes(std::string_view hex);

class Rc4HexCipher
{
  public:
    Rc4HexCipher() = default;
    ~Rc4HexCipher();
    Rc4HexCipher(const Rc4HexCipher &) = delete;
    Rc4HexCipher &operator=(const Rc4HexCipher &) = delete;

    // Fills the built-in key.
    void SetBuiltinKey();
    // RC4 afresh under `key` (keyLength bytes) over the bytes of the upper-cased hex text; the output is
    // kept as the object's result and returned. Empty when the text decodes to nothing.
    const std::string &Crypt(const void *key, std::string_view hex, std::size_t keyLength);
    // Derives the cipher key from the session's work key: the first 8 bytes of Crypt(builtin key,
    // workKey, 16). A work key that yields fewer than 8 bytes leaves the object without a key (false).
    bool DeriveKey(std::string_view workKey);
    bool HasKey() const { return m_hasKey; }

    // The text's bytes enciphered under the cipher key, as BytesToHex; empty without a key.
    std::string Encrypt(std::string_view text);
    // Crypt(key, hex, 8) read as a zero-terminated text; empty without a key.
    std::string Decrypt(std::string_view hex);
    // The 8 key bytes as 16 lower-case hexadecimal digits (empty without a key).
    std::string GetKeyHex() const;

  private:
    std::string m_result;
    uint8_t m_key[8] = {};
    bool m_hasKey = false;
    char m_builtinKey[17] = {};
};
