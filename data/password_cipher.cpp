/*
 * Turns hexadecimal text into bytes, runs RC4 over them and turns bytes back into hexadecimal. An
 * object is used in a fixed order: SetBuiltinKey, then DeriveKey with the session's work key, then
 * Encrypt, Decrypt or GetKeyHex, which return empty text until a key has been derived. DeriveKey
 * and Decrypt both go through Crypt and so share m_result, which each call overwrites.
 */
#include "data/password_cipher.h"

#include <cstring>
#include <openssl/crypto.h>

#include "build_settings.h"
#include "data/rc4.h"

namespace {

// The built-in key is never stored whole: four pieces of four characters, the second and fourth with
// their character codes offset by one, put together at run time.
struct KeyPieces
{
    char piece[4][4];
};

constexpr KeyPieces MakePieces(const char (&key)[17])
{
    KeyPieces k{};
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j)
            k.piece[i][j] = static_cast<char>(key[i * 4 + j] + ((i % 2) ? 1 : 0));
    }
    return k;
}

// sizeof counts the terminating zero, hence 17 for 16 characters.
static_assert(sizeof(PL_CIPHER_KEY) == 17, "the password-cipher key has 16 characters");
constexpr KeyPieces kPieces = MakePieces(PL_CIPHER_KEY);

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // Lower-case digits are refused as well, which is why Crypt converts its input to upper case
    // first.
    return -1;
}

} // namespace

std::string BytesToHex(const void *bytes, std::size_t n)
{
    static const char digits[] = "0123456789ABCDEF";
    const auto *p = static_cast<const uint8_t *>(bytes);
    std::string out(2 * n, '0');
    for (std::size_t i = 0; i < n; ++i) {
        out[2 * i] = digits[p[i] >> 4];
        out[2 * i + 1] = digits[p[i] & 0x0F];
    }
    return out;
}

std::string HexToBytes(std::string_view hex)
{
    if (hex.empty() || hex.size() % 2 != 0)
        return {};
    std::string out(hex.size() / 2, '\0');
    for (std::size_t i = 0; i < out.size(); ++i) {
        int hi = HexValue(hex[2 * i]);
        int lo = HexValue(hex[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return {};
        // "4F" gives 4 << 4 | 15 = 79.
        out[i] = static_cast<char>(hi << 4 | lo);
    }
    return out;
}

Rc4HexCipher::~Rc4HexCipher()
{
    // A plain memset just before the object dies could be optimised away; OPENSSL_cleanse is not.
    OPENSSL_cleanse(m_key, sizeof m_key);
    OPENSSL_cleanse(m_builtinKey, sizeof m_builtinKey);
    if (!m_result.empty())
        OPENSSL_cleanse(m_result.data(), m_result.size());
}

void Rc4HexCipher::SetBuiltinKey()
{
    // Read through a volatile view so that the compiler cannot fold the pieces back into the whole key.
    const volatile char *src = &kPieces.piece[0][0];
    for (int i = 0; i < 16; ++i)
        m_builtinKey[i] = static_cast<char>(src[i] - (((i / 4) % 2) ? 1 : 0));
    m_builtinKey[16] = '\0';
}

// The returned reference points to m_result, so its contents last only until the next Crypt,
// DeriveKey or Decrypt on this object.
const std::string &Rc4HexCipher::Crypt(const void *key, std::string_view hex, std::size_t keyLength)
{
    std::string upper(hex);
    for (char &c : upper) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    std::string bytes = HexToBytes(upper);
    if (!bytes.empty()) {
        Rc4State rc4(key, keyLength);
        rc4.Apply(bytes.data(), bytes.size());
    }
    // The old result is wiped before the move, which may free or hand over its buffer.
    if (!m_result.empty())
        OPENSSL_cleanse(m_result.data(), m_result.size());
    m_result = std::move(bytes);
    return m_result;
}

bool Rc4HexCipher::DeriveKey(std::string_view workKey)
{
    // Cleared first, so that a work key that fails does not leave the previous key in use.
    m_hasKey = false;
    const std::string &bytes = Crypt(m_builtinKey, workKey, 16);
    // Eight bytes take at least 16 hexadecimal digits; bytes beyond the eighth are ignored.
    if (bytes.size() < sizeof m_key)
        return false;
    std::memcpy(m_key, bytes.data(), sizeof m_key);
    m_hasKey = true;
    return true;
}

std::string Rc4HexCipher::Encrypt(std::string_view text)
{
    if (!m_hasKey || text.empty())
        return {};
    std::string bytes(text);
    // A new state for each call starts the keystream at its first byte, as Crypt does, so each
    // message can be deciphered by itself.
    Rc4State rc4(m_key, sizeof m_key);
    rc4.Apply(bytes.data(), bytes.size());
    std::string hex = BytesToHex(bytes.data(), bytes.size());
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return hex;
}

std::string Rc4HexCipher::Decrypt(std::string_view hex)
{
    if (!m_hasKey)
        return {};
    const std::string &bytes = Crypt(m_key, hex, sizeof m_key);
    // Building from c_str ends the text at the first zero byte; input that is not valid
    // hexadecimal gives an empty text.
    return std::string(bytes.c_str()); // read as a zero-terminated text
}

std::string Rc4HexCipher::GetKeyHex() const
{
    if (!m_hasKey)
        return {};
    std::string hex = BytesToHex(m_key, sizeof m_key);
    for (char &c : hex) {
        if (c >= 'A' && c <= 'F')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return hex;
}
