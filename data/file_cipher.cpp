#include "data/file_cipher.h"

#include <cstdint>
#include <cstring>

#include "build_settings.h"

namespace {

static_assert(sizeof(PL_FILE_KEY) == 23, "the file key has 22 characters");

// Every unit is XORed with the same keystream, so its first bytes are computed once. The largest unit
// (system.cfg) is 2612 bytes.
constexpr std::size_t kCached = 4096;

struct Keystream
{
    uint8_t bytes[kCached] = {};
    Keystream()
    {
        Rc4State state;
        FileCipherSetKey(state);
        state.Apply(bytes, sizeof bytes);
    }
};

const Keystream &CachedKeystream()
{
    static const Keystream ks;
    return ks;
}

} // namespace

void FileCipherSetKey(Rc4State &state)
{
    // The built-in file key: obfuscation of the stored files, not protection (anyone with the program
    // has the key). Kept because the files written so far use it.
    state.SetKey(PL_FILE_KEY, sizeof(PL_FILE_KEY) - 1);
}

void FileCipherApply(const Rc4State &state, void *buffer, std::size_t length)
{
    Rc4State copy = state;
    copy.Apply(buffer, length);
}

void FileCipher(void *buffer, std::size_t length)
{
    if (length > kCached) {
        Rc4State state;
        FileCipherSetKey(state);
        state.Apply(buffer, length);
        return;
    }
    // Eight bytes at a time: the record files run to megabytes.
    const uint8_t *ks = CachedKeystream().bytes;
    auto *p = static_cast<uint8_t *>(buffer);
    std::size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        uint64_t a, b;
        std::memcpy(&a, p + i, 8);
        std::memcpy(&b, ks + i, 8);
        a ^= b;
        std::memcpy(p + i, &a, 8);
    }
    for (; i < length; ++i)
        p[i] ^= ks[i];
}
