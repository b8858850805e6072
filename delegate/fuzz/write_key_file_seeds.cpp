// Writes the seed corpus of the key file fuzzer into the directory given as the only argument
// (made when missing): a legacy file, an encrypted one sealed under the fuzzer's fixed file
// key, and files of a wrong length.
#include "key_file_fuzz_key.h"

#include <fuzz_support/seed_files.h>

#include <cstdio>
#include <filesystem>
#include <vector>

using namespace kestrune_delegate::keys;

int main(int argc, char** argv)
{
    const auto found = fuzz_support::seed_directory(argc, argv);
    if (!found) return 2;
    const std::filesystem::path& directory = *found;

    // A seed of 0x01.. and a secp256k1 scalar well below the group order.
    SecretBytes<key_material_size> material;
    for (std::size_t i = 0; i < key_material_size; ++i) material.data()[i] = static_cast<std::uint8_t>(i + 1);
    const std::vector<std::uint8_t> legacy(material.data(), material.data() + key_material_size);

    std::vector<std::uint8_t> encrypted(salt_size, 0x5a);
    const std::array<std::uint8_t, nonce_size> nonce = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    encrypted.insert(encrypted.end(), nonce.begin(), nonce.end());
    const auto sealed = seal_key_material(fuzzing::fixed_file_key(), nonce, material);
    if (!sealed) {
        std::fprintf(stderr, "sealing the seed's key material failed: %s\n", sealed.error().message().c_str());
        return 1;
    }
    encrypted.insert(encrypted.end(), sealed->begin(), sealed->end());

    std::vector<std::uint8_t> zero_scalar = legacy;
    std::fill(zero_scalar.begin() + 32, zero_scalar.end(), 0);
    const bool ok = fuzz_support::write_seed(directory / "legacy", legacy) &&
                    fuzz_support::write_seed(directory / "encrypted", encrypted) &&
                    fuzz_support::write_seed(directory / "zero_scalar", zero_scalar) &&
                    fuzz_support::write_seed(directory / "short",
                                             std::vector<std::uint8_t>(encrypted.begin(), encrypted.end() - 1));
    if (!ok) {
        std::fprintf(stderr, "writing the seeds into %s failed\n", directory.c_str());
        return 1;
    }
    return 0;
}
