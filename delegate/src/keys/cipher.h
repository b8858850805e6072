// The key file's cryptography: Argon2id turns a passphrase and salt into an AES-256 key,
// AES-256-GCM seals the 64 bytes of key material under it.
#pragma once

#include "keys/secret.h"

#include <kestrune/result.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace kestrune_delegate::keys {

constexpr std::size_t salt_size = 16;
constexpr std::size_t nonce_size = 12;
constexpr std::size_t tag_size = 16;
constexpr std::size_t file_key_size = 32;
constexpr std::size_t key_material_size = 64;
constexpr std::size_t sealed_material_size = key_material_size + tag_size;
// Argon2id version 0x13, parallelism 1 (libsodium's only choice).
constexpr unsigned long long argon2_passes = 2;
constexpr std::size_t argon2_memory_bytes = 19456 * 1024;

// Argon2id over the passphrase's bytes, unchanged. The error text is the derivation's own.
kestrune::Result<SecretBytes<file_key_size>> derive_file_key(std::string_view passphrase,
                                                             std::span<const std::uint8_t, salt_size> salt);

// Ciphertext followed by the tag; no associated data. The error text is OpenSSL's.
kestrune::Result<std::array<std::uint8_t, sealed_material_size>> seal_key_material(
    const SecretBytes<file_key_size>& key, std::span<const std::uint8_t, nonce_size> nonce,
    const SecretBytes<key_material_size>& material);

// Absent when authentication fails: a wrong key or damaged bytes.
std::optional<SecretBytes<key_material_size>> open_key_material(
    const SecretBytes<file_key_size>& key, std::span<const std::uint8_t, nonce_size> nonce,
    std::span<const std::uint8_t, sealed_material_size> sealed);

// Bytes from the operating system's random source.
void fill_random(std::span<std::uint8_t> bytes);

// libsodium's one-time set-up; cheap after the first call.
void ensure_sodium();

}  // namespace kestrune_delegate::keys
