/*
 * Derives a file key from a passphrase and salt with libsodium, and seals or opens the 64 bytes of
 * key material under it with OpenSSL. The key from derive_file_key goes to seal_key_material or
 * open_key_material with a nonce, which the caller must keep, since opening needs the same one.
 * Nothing is held between calls except OpenSSL's per-thread error queue, which both directions
 * empty when they fail.
 */
#include "keys/cipher.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <system_error>

namespace kestrune_delegate::keys {
namespace {

// Frees the context on every return path; EVP_CIPHER_CTX_free also wipes the expanded key inside
// it.
struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// Reports the oldest queued error, the one nearest the cause, and drops the rest so that a later
// failure cannot pick them up. Code 0 means nothing was queued, as when only the length comparison
// in seal_key_material fails.
std::string openssl_error_text()
{
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "unknown OpenSSL failure";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

}  // namespace

void ensure_sodium()
{
    // sodium_init is thread-safe and idempotent; it fails only when no random source exists.
    if (sodium_init() < 0) std::abort();
}

void fill_random(std::span<std::uint8_t> bytes)
{
    ensure_sodium();
    randombytes_buf(bytes.data(), bytes.size());
}

kestrune::Result<SecretBytes<file_key_size>> derive_file_key(std::string_view passphrase,
                                                             std::span<const std::uint8_t, salt_size> salt)
{
    ensure_sodium();
    SecretBytes<file_key_size> key;
    // Cleared so that a non-zero value after a failure, such as ENOMEM when the 19 MiB cannot be
    // allocated, comes from this call and not from an earlier one.
    errno = 0;
    if (crypto_pwhash(key.data(), key.size(), passphrase.data(), passphrase.size(), salt.data(), argon2_passes,
                      argon2_memory_bytes, crypto_pwhash_ALG_ARGON2ID13) != 0) {
        const int cause = errno;
        return kestrune::Error("deriving key from passphrase: " +
                               (cause != 0 ? std::generic_category().message(cause) : std::string("Argon2id failed")));
    }
    return key;
}

kestrune::Result<std::array<std::uint8_t, sealed_material_size>> seal_key_material(
    const SecretBytes<file_key_size>& key, std::span<const std::uint8_t, nonce_size> nonce,
    const SecretBytes<key_material_size>& material)
{
    const auto failed = [] { return kestrune::Error("encrypting identity file: " + openssl_error_text()); };
    CipherContext context(EVP_CIPHER_CTX_new());
    std::array<std::uint8_t, sealed_material_size> sealed{};
    int written = 0;
    int final_written = 0;
    // The order matters: cipher, nonce length, then key and nonce, and the tag exists only after
    // EncryptFinal. GCM adds no padding, so the ciphertext fills bytes 0 to 63 and the tag bytes
    // 64 to 79.
    if (!context || EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, nonce_size, nullptr) != 1 ||
        EVP_EncryptInit_ex(context.get(), nullptr, nullptr, key.data(), nonce.data()) != 1 ||
        EVP_EncryptUpdate(context.get(), sealed.data(), &written, material.data(), key_material_size) != 1 ||
        EVP_EncryptFinal_ex(context.get(), sealed.data() + written, &final_written) != 1 ||
        static_cast<std::size_t>(written + final_written) != key_material_size ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, tag_size, sealed.data() + key_material_size) != 1) {
        return failed();
    }
    return sealed;
}

std::optional<SecretBytes<key_material_size>> open_key_material(
    const SecretBytes<file_key_size>& key, std::span<const std::uint8_t, nonce_size> nonce,
    std::span<const std::uint8_t, sealed_material_size> sealed)
{
    CipherContext context(EVP_CIPHER_CTX_new());
    SecretBytes<key_material_size> material;
    std::array<std::uint8_t, tag_size> tag{};
    // Copied out because EVP_CIPHER_CTX_ctrl takes a non-const pointer, while the sealed bytes are
    // read-only.
    std::copy(sealed.begin() + key_material_size, sealed.end(), tag.begin());
    int written = 0;
    int final_written = 0;
    // DecryptUpdate already writes plaintext that is not yet authenticated; DecryptFinal compares
    // the tag, so it must be set before that, and material may be returned only when the whole
    // chain succeeds.
    const bool opened = context &&
                        EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
                        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, nonce_size, nullptr) == 1 &&
                        EVP_DecryptInit_ex(context.get(), nullptr, nullptr, key.data(), nonce.data()) == 1 &&
                        EVP_DecryptUpdate(context.get(), material.data(), &written, sealed.data(), key_material_size) ==
                            1 &&
                        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, tag_size, tag.data()) == 1 &&
                        EVP_DecryptFinal_ex(context.get(), material.data() + written, &final_written) == 1 &&
                        static_cast<std::size_t>(written + final_written) == key_material_size;
    ERR_clear_error();
    if (!opened) return std::nullopt;
    return material;
}

}  // namespace kestrune_delegate::keys
