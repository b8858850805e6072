// The user's identity inside the delegate service: an Ed25519 signing key (its public key is
// the publication key) and a secp256k1 secret scalar, stored in the key file `identity.key`
// encrypted under a passphrase.
//
// Key file: 16-byte salt, 12-byte nonce, then AES-256-GCM (ciphertext and tag) over 64 bytes
// of key material (the Ed25519 seed, then the scalar big-endian), the AES key derived from the
// passphrase by Argon2id. A 64-byte file is the older unencrypted form, read and rewritten.
//
// Every operation blocks (Argon2id takes 19 MiB and two passes; prompts wait for the user),
// holds no state between calls and may run on any thread. Key files are written atomically
// with mode 0600, and a new identity never replaces an existing key file.
#pragma once

#include "keys/cipher.h"
#include "keys/passphrase.h"

#include <kestrune/bytes.h>
#include <kestrune/result.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

namespace kestrune_delegate::keys {

class DelegateKeys {
public:
    using PublicKey = kestrune::PublicKey;
    using Signature = kestrune::ByteArray<64>;

    static constexpr std::size_t encrypted_file_size = 108;
    static constexpr std::size_t legacy_file_size = 64;

    // A new identity under `passphrase`, saved encrypted. Refuses an existing key file (also
    // one that appears while the keys are made) and an empty passphrase.
    static kestrune::Result<DelegateKeys> create_new(const std::filesystem::path& key_path,
                                                     std::string_view passphrase);
    // The identity of the key file; a legacy file is rewritten encrypted under `passphrase`.
    static kestrune::Result<DelegateKeys> unlock_existing(const std::filesystem::path& key_path,
                                                          std::string_view passphrase);
    // The start-up path: the identity of the key file, or a new one saved encrypted, with
    // passphrases from KESTRUNE_DEV_PASSPHRASE or `prompt`.
    static kestrune::Result<DelegateKeys> load_or_generate(const std::filesystem::path& key_path,
                                                           const Prompt& prompt = prompt_on_terminal);

    // New random keys; nothing is written.
    static DelegateKeys generate();
    static kestrune::Result<DelegateKeys> from_key_material(std::span<const std::uint8_t> material);
    static kestrune::Result<DelegateKeys> load_encrypted(std::span<const std::uint8_t> file_bytes,
                                                         std::string_view passphrase);
    // The same with the file key taken from `key_for_salt` (Argon2id over the passphrase
    // above), so that reading the file's layout can be exercised without the derivation.
    using FileKeyForSalt =
        std::function<kestrune::Result<SecretBytes<file_key_size>>(std::span<const std::uint8_t, salt_size>)>;
    static kestrune::Result<DelegateKeys> load_encrypted(std::span<const std::uint8_t> file_bytes,
                                                         const FileKeyForSalt& key_for_salt);

    // Writes the key file encrypted under `passphrase` (fresh salt and nonce), replacing any.
    kestrune::Result<void> save(const std::filesystem::path& key_path, std::string_view passphrase) const;

    const PublicKey& public_key() const { return m_public_key; }
    std::span<const std::uint8_t, 32> signing_seed() const;
    std::span<const std::uint8_t, 32> secp256k1_secret() const;
    // Ed25519 (RFC 8032) signature of `message`.
    Signature sign(std::span<const std::uint8_t> message) const;

    // Both secrets are overwritten with zeros when the keys are destroyed; a moved-from value
    // holds none.
    DelegateKeys(DelegateKeys&&) noexcept;
    DelegateKeys& operator=(DelegateKeys&&) noexcept;
    ~DelegateKeys();

private:
    struct Secrets;
    enum class Replace : bool { no, yes };

    DelegateKeys(std::unique_ptr<Secrets> secrets, const PublicKey& public_key);
    kestrune::Result<void> write_encrypted(const std::filesystem::path& key_path, std::string_view passphrase,
                                           Replace replace) const;

    std::unique_ptr<Secrets> m_secrets;
    PublicKey m_public_key{};
};

}  // namespace kestrune_delegate::keys
