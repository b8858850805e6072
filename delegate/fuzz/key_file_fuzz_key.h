// The file key that the key file fuzzer and its seed writer use for every salt, in place of
// Argon2id: the derivation would make each input take a fraction of a second and hides none
// of the layout the fuzzer is after.
#pragma once

#include "keys/cipher.h"

namespace kestrune_delegate::keys::fuzzing {

inline SecretBytes<file_key_size> fixed_file_key()
{
    SecretBytes<file_key_size> key;
    for (std::size_t i = 0; i < key.size(); ++i) key.data()[i] = static_cast<std::uint8_t>(0x40 + i);
    return key;
}

}  // namespace kestrune_delegate::keys::fuzzing
