/*
 * Creates, loads, stores and uses the identity's two secrets. Both file formats are loaded through
 * from_key_material, which validates the scalar, and every save goes through write_encrypted,
 * whose Replace argument separates a first save from an overwrite. The file's size alone selects
 * the format: 108 bytes is encrypted, 64 is legacy, and other sizes are refused. The public key is
 * derived from the seed whenever keys are made or loaded, and is never read from the file.
 */
#include "keys/delegate_keys.h"

#include "keys/cipher.h"
#include "keys/key_file.h"
#include "keys/logger.h"
#include "keys/secret.h"
#include "log/log.h"

#include <secp256k1.h>

#include <algorithm>
#include <string>

namespace kestrune_delegate::keys {
namespace {

using kestrune::Error;
using kestrune::Result;

// Seed and scalar, 32 + 32 = 64 bytes, fill the key material exactly. write_encrypted and
// from_key_material must agree on this order and these sizes, or existing key files would be
// misread.
constexpr std::size_t seed_size = 32;
constexpr std::size_t scalar_size = 32;

std::string quoted_path(const std::filesystem::path& path) { return log::quote_text(path.string()); }

Error corrupt_file_length(std::size_t length)
{
    return Error("corrupt identity file: " + std::to_string(length) + " bytes (expected " +
                 std::to_string(DelegateKeys::legacy_file_size) + " or " +
                 std::to_string(DelegateKeys::encrypted_file_size) + ")");
}

void warn_legacy_migration()
{
    logger.warn("identity file is in the old unencrypted format - migrating to encrypted storage");
}

Result<std::vector<std::uint8_t>> read_key_file(const std::filesystem::path& key_path)
{
    return read_whole_file(key_path).context("reading " + quoted_path(key_path));
}

// A zero scalar or one not below the group order is refused.
bool is_valid_scalar(std::span<const std::uint8_t, scalar_size> scalar)
{
    // The static context is enough, as checking a secret key needs no precomputed tables.
    return secp256k1_ec_seckey_verify(secp256k1_context_static, scalar.data()) == 1;
}

}  // namespace

// Held through a pointer, so a move hands over the allocation without copying secret bytes. The
// moved-from object is left with null, which the accessors, sign and write_encrypted dereference
// unchecked, so they must not be called on it.
struct DelegateKeys::Secrets {
    SecretBytes<seed_size> seed;
    SecretBytes<scalar_size> scalar;
};

DelegateKeys::DelegateKeys(std::unique_ptr<Secrets> secrets, const PublicKey& public_key)
    : m_secrets(std::move(secrets)), m_public_key(public_key)
{
}

// The moves and the destructor are defaulted here because unique_ptr needs the complete Secrets
// type to delete it.
DelegateKeys::DelegateKeys(DelegateKeys&&) noexcept = default;
DelegateKeys& DelegateKeys::operator=(DelegateKeys&&) noexcept = default;
DelegateKeys::~DelegateKeys() = default;

namespace {

// The Ed25519 public key of a seed; libsodium's expanded secret key is wiped right after.
DelegateKeys::PublicKey public_key_of(const SecretBytes<seed_size>& seed)
{
    ensure_sodium();
    DelegateKeys::PublicKey public_key{};
    SecretBytes<crypto_sign_SECRETKEYBYTES> expanded;
    crypto_sign_seed_keypair(public_key.data(), expanded.data(), seed.data());
    return public_key;
}

}  // namespace

DelegateKeys DelegateKeys::generate()
{
    auto secrets = std::make_unique<Secrets>();
    fill_random(secrets->seed.span());
    // The group order lies just below 2^256, so a second draw is extremely rare. Drawing again,
    // rather than reducing the value, keeps the scalar uniformly distributed.
    do {
        fill_random(secrets->scalar.span());
    } while (!is_valid_scalar(secrets->scalar.span()));
    const auto public_key = public_key_of(secrets->seed);
    return DelegateKeys(std::move(secrets), public_key);
}

Result<DelegateKeys> DelegateKeys::from_key_material(std::span<const std::uint8_t> material)
{
    // The fixed-offset copies below depend on this: bytes 0 to 31 become the seed, 32 to 63 the
    // scalar.
    if (material.size() != key_material_size) return Error("corrupt key material length");
    auto secrets = std::make_unique<Secrets>();
    std::copy_n(material.begin(), seed_size, secrets->seed.data());
    std::copy_n(material.begin() + seed_size, scalar_size, secrets->scalar.data());
    // Any 32 bytes form a usable Ed25519 seed, so only the scalar can be refused.
    if (!is_valid_scalar(secrets->scalar.span())) {
        return Error("the scalar is zero or not below the secp256k1 group order")
            .context("invalid secp256k1 key bytes");
    }
    const auto public_key = public_key_of(secrets->seed);
    return DelegateKeys(std::move(secrets), public_key);
}

Result<DelegateKeys> DelegateKeys::load_encrypted(std::span<const std::uint8_t> file_bytes, std::string_view passphrase)
{
    // The derivation is passed as a callback because the salt is known only once the other
    // overload has split the file. It runs within this call, so capturing the view of the
    // passphrase is enough.
    return load_encrypted(file_bytes, [passphrase](std::span<const std::uint8_t, salt_size> salt) {
        return derive_file_key(passphrase, salt);
    });
}

Result<DelegateKeys> DelegateKeys::load_encrypted(std::span<const std::uint8_t> file_bytes,
                                                  const FileKeyForSalt& key_for_salt)
{
    // 16 + 12 + 80 = 108: salt in bytes 0 to 15, nonce in 16 to 27, sealed material in 28 to 107.
    // The fixed-size spans below are undefined on shorter input, so the size is checked first.
    if (file_bytes.size() != encrypted_file_size) return Error("corrupt identity file length");
    const auto salt = file_bytes.first<salt_size>();
    const auto nonce = file_bytes.subspan<salt_size, nonce_size>();
    const auto sealed = file_bytes.subspan<salt_size + nonce_size, sealed_material_size>();
    auto key = key_for_salt(salt);
    if (!key) return std::move(key).error();
    const auto material = open_key_material(*key, nonce, sealed);
    // A failed tag check looks the same in both cases, so one message covers them.
    if (!material) return Error("wrong passphrase, or the identity file is corrupt");
    return from_key_material(material->span());
}

Result<void> DelegateKeys::write_encrypted(const std::filesystem::path& key_path, std::string_view passphrase,
                                           Replace replace) const
{
    SecretBytes<key_material_size> material;
    std::copy_n(m_secrets->seed.data(), seed_size, material.data());
    std::copy_n(m_secrets->scalar.data(), scalar_size, material.data() + seed_size);

    std::array<std::uint8_t, salt_size> salt{};
    // A new salt on each save gives a new file key even for an unchanged passphrase, and the nonce
    // is new as well; GCM must not meet the same key and nonce twice.
    fill_random(salt);
    auto key = derive_file_key(passphrase, salt);
    if (!key) return std::move(key).error();
    std::array<std::uint8_t, nonce_size> nonce{};
    fill_random(nonce);
    auto sealed = seal_key_material(*key, nonce, material);
    if (!sealed) return std::move(sealed).error();

    std::vector<std::uint8_t> file;
    file.insert(file.end(), salt.begin(), salt.end());
    file.insert(file.end(), nonce.begin(), nonce.end());
    file.insert(file.end(), sealed->begin(), sealed->end());
    // Loading recognises the format by size, so a wrong length stops here, before the disk is
    // touched.
    if (file.size() != encrypted_file_size) return Error("encrypted identity file has unexpected length");

    const auto mode = replace == Replace::yes ? WriteMode::replace : WriteMode::create_only;
    auto outcome = write_file_atomically(key_path, file, mode).context("writing " + quoted_path(key_path));
    if (!outcome) return std::move(outcome).error();
    // Possible only with create_only: existence is decided when the finished file is put in place,
    // so a key file that appeared during the slow derivation is kept and reported.
    if (*outcome == WriteOutcome::already_exists) {
        return Error("identity file already exists at " + quoted_path(key_path));
    }
    return {};
}

Result<void> DelegateKeys::save(const std::filesystem::path& key_path, std::string_view passphrase) const
{
    return write_encrypted(key_path, passphrase, Replace::yes);
}

Result<DelegateKeys> DelegateKeys::create_new(const std::filesystem::path& key_path, std::string_view passphrase)
{
    // An early answer that spares the derivation; Replace::no below is what settles a race with
    // another creator.
    if (key_file_exists(key_path)) return Error("identity file already exists at " + quoted_path(key_path));
    if (passphrase.empty()) return Error("passphrase cannot be empty");
    auto keys = generate();
    if (auto saved = keys.write_encrypted(key_path, passphrase, Replace::no); !saved) return std::move(saved).error();
    return keys;
}

Result<DelegateKeys> DelegateKeys::unlock_existing(const std::filesystem::path& key_path, std::string_view passphrase)
{
    auto file = read_key_file(key_path);
    if (!file) return std::move(file).error();
    if (file->size() == encrypted_file_size) return load_encrypted(*file, passphrase);
    if (file->size() != legacy_file_size) return corrupt_file_length(file->size());

    // A legacy file holds nothing to check the passphrase against, so the one given becomes the
    // passphrase of the rewritten file.
    warn_legacy_migration();
    auto keys = from_key_material(*file);
    // Wiped before the result is examined, so a refused scalar leaves no plaintext in this buffer
    // either.
    sodium_memzero(file->data(), file->size());
    if (!keys) return keys;
    // If this fails the caller gets no keys, but the new file replaces the old one only by a final
    // rename, so the legacy file remains and a later unlock can migrate it again.
    if (auto saved = keys->save(key_path, passphrase); !saved) return std::move(saved).error();
    return keys;
}

Result<DelegateKeys> DelegateKeys::load_or_generate(const std::filesystem::path& key_path, const Prompt& prompt)
{
    if (!key_file_exists(key_path)) {
        auto passphrase = passphrase_for_new_identity(prompt);
        if (!passphrase) return std::move(passphrase).error();
        auto keys = generate();
        auto saved = keys.write_encrypted(key_path, *passphrase, Replace::no);
        // Wiped before the outcome is examined, so that a failed save does not skip it.
        sodium_memzero(passphrase->data(), passphrase->size());
        if (!saved) return std::move(saved).error();
        return keys;
    }

    auto file = read_key_file(key_path);
    if (!file) return std::move(file).error();
    if (file->size() == legacy_file_size) {
        warn_legacy_migration();
        auto keys = from_key_material(*file);
        sodium_memzero(file->data(), file->size());
        if (!keys) return keys;
        // Asked for only after the key material has proved valid, so a corrupt legacy file ends in
        // an error without a prompt.
        auto passphrase = passphrase_for_new_identity(prompt);
        if (!passphrase) return std::move(passphrase).error();
        auto saved = keys->save(key_path, *passphrase);
        sodium_memzero(passphrase->data(), passphrase->size());
        if (!saved) return std::move(saved).error();
        return keys;
    }
    if (file->size() != encrypted_file_size) return corrupt_file_length(file->size());

    // The development passphrase takes precedence, and the prompt is then not called.
    auto passphrase = dev_passphrase();
    if (passphrase) {
        warn_dev_passphrase_in_use();
    } else {
        auto typed = prompt("Enter passphrase to unlock your Kestrune identity: ");
        if (!typed) return std::move(typed).context("reading passphrase").error();
        passphrase = std::move(*typed);
    }
    // There is one attempt: a wrong passphrase is returned as an error, not asked for again.
    auto keys = load_encrypted(*file, *passphrase);
    sodium_memzero(passphrase->data(), passphrase->size());
    return keys;
}

// The span points into the heap block behind m_secrets, so it outlives a move of the keys but not
// the destruction of their final owner.
std::span<const std::uint8_t, 32> DelegateKeys::signing_seed() const { return m_secrets->seed.span(); }

std::span<const std::uint8_t, 32> DelegateKeys::secp256k1_secret() const { return m_secrets->scalar.span(); }

DelegateKeys::Signature DelegateKeys::sign(std::span<const std::uint8_t> message) const
{
    ensure_sodium();
    SecretBytes<crypto_sign_SECRETKEYBYTES> expanded;
    // libsodium's 64-byte secret key is the seed followed by the public key, so it is assembled
    // from the stored parts without deriving anything. Signing needs the two halves to match,
    // which holds because generate and from_key_material compute the public key from the same
    // seed.
    std::copy_n(m_secrets->seed.data(), seed_size, expanded.data());
    std::copy(m_public_key.begin(), m_public_key.end(), expanded.data() + seed_size);
    Signature signature{};
    crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(), expanded.data());
    return signature;
}

}  // namespace kestrune_delegate::keys
