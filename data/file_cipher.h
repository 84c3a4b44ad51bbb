// The cipher of the local data files: RC4 under one fixed 22-character key (a build setting), every unit
// (a whole settings file, or one record of a record file) enciphered on its own from the first keystream
// byte. Enciphering and deciphering are the same operation.
//
// This is obfuscation, not protection: the key is built into every client, and every unit reuses the same
// keystream. The format is kept because files the client wrote before must stay readable; the files are
// kept private to the user (mode 0600, folders 0700) instead.
#pragma once

#include <cstddef>

#include "data/rc4.h"

// The 256-byte state keyed with the file key.
void FileCipherSetKey(Rc4State &state);
// Runs the keystream of `state` from its beginning over `length` bytes, in place (`state` is not moved).
void FileCipherApply(const Rc4State &state, void *buffer, std::size_t length);
// Enciphers or deciphers one unit of `length` bytes in place.
void FileCipher(void *buffer, std::size_t length);
