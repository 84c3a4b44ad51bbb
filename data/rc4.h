// RC4 exactly as published (over OpenSSL): a key schedule over a 256-byte state, then the keystream
// XORed onto the data. Enciphering and deciphering are the same operation.
#pragma once

#include <cstddef>
#include <cstdint>

class Rc4State
{
  public:
    Rc4State() = default;
    Rc4State(const void *key, std::size_t keyLength) { SetKey(key, keyLength); }
    ~Rc4State();
    Rc4State(const Rc4State &) = default;
    Rc4State &operator=(const Rc4State &) = default;

    // A fresh key schedule: the next Apply starts at the first keystream byte.
    void SetKey(const void *key, std::size_t keyLength);
    // Runs the keystream on from where the last Apply ended over `length` bytes, in place.
    void Apply(void *data, std::size_t length);

  private:
    alignas(8) unsigned char m_state[1040] = {};
};
