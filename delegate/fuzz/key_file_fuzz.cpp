// Arbitrary key file contents into the reader of the identity file: the legacy form (the key
// material itself) and the encrypted form, opened with a fixed file key instead of Argon2id.
// A file that reads holds the identity it names: its seed signs for its public key, and in
// the encrypted form its key material seals again to the very bytes of the file.
#include "key_file_fuzz_key.h"
#include "keys/delegate_keys.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace {

using namespace kestrune_delegate::keys;

void require_own_identity(const DelegateKeys& keys)
{
    static constexpr std::uint8_t message[] = {'k', 'e', 'y'};
    const auto signature = keys.sign(message);
    if (crypto_sign_verify_detached(signature.data(), message, sizeof message, keys.public_key().data()) != 0) {
        __builtin_trap();
    }
}

kestrune::Result<SecretBytes<file_key_size>> fixed_key_for(std::span<const std::uint8_t, salt_size>)
{
    return fuzzing::fixed_file_key();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> file(data, size);
    if (size == DelegateKeys::legacy_file_size) {
        auto keys = DelegateKeys::from_key_material(file);
        if (!keys) return 0;
        if (!std::equal(keys->signing_seed().begin(), keys->signing_seed().end(), file.begin()) ||
            !std::equal(keys->secp256k1_secret().begin(), keys->secp256k1_secret().end(), file.begin() + 32)) {
            __builtin_trap();
        }
        require_own_identity(*keys);
        return 0;
    }

    auto keys = DelegateKeys::load_encrypted(file, fixed_key_for);
    if (!keys) return 0;
    if (size != DelegateKeys::encrypted_file_size) __builtin_trap();
    require_own_identity(*keys);
    SecretBytes<key_material_size> material;
    std::copy(keys->signing_seed().begin(), keys->signing_seed().end(), material.data());
    std::copy(keys->secp256k1_secret().begin(), keys->secp256k1_secret().end(), material.data() + 32);
    const auto nonce = file.subspan<salt_size, nonce_size>();
    const auto sealed = seal_key_material(fuzzing::fixed_file_key(), nonce, material);
    if (!sealed || !std::equal(sealed->begin(), sealed->end(), file.begin() + salt_size + nonce_size, file.end())) {
        __builtin_trap();
    }
    return 0;
}
