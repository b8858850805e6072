/*
 * Checks how an identity's two keys, an Ed25519 seed and a secp256k1 scalar, are built, used for
 * signing, stored encrypted and opened again. The first tests work in memory; those on the KeyFile
 * fixture share one path in a temporary directory and often compare the file's bytes before and
 * after a call. The start-up flow takes its passphrases from ScriptedPrompt, which also records
 * the questions, or from an environment variable. Two file sizes recur: 64 bytes for the old plain
 * format, and 108 for the encrypted one, which is salt 16, nonce 12, ciphertext 64 and tag 16.
 */
#include "keys/delegate_keys.h"
#include "keys/key_file.h"
#include "log/capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using kestrune_delegate::keys::DelegateKeys;
using kestrune_delegate::keys::Prompt;
namespace fs = std::filesystem;
namespace log = kestrune_delegate::log;

// The migration tests count captured events by this text, so it has to follow the wording that is
// logged when an old file is converted.
constexpr const char* migration_warning =
    "identity file is in the old unencrypted format - migrating to encrypted storage";

std::vector<std::uint8_t> from_hex(std::string_view hex)
{
    // Two hex digits make one byte, so the 64-digit constants below become 32 bytes each.
    std::vector<std::uint8_t> bytes(hex.size() / 2);
    sodium_hex2bin(bytes.data(), bytes.size(), hex.data(), hex.size(), nullptr, nullptr, nullptr);
    return bytes;
}

// RFC 8032, test 1: the secret seed and its public key.
const auto rfc_seed = from_hex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
const auto rfc_public = from_hex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
// The order n of the secp256k1 group.
const auto secp_order = from_hex("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141");

// Builds the 64-byte plain layout: the Ed25519 seed in bytes 0 to 31, then the scalar in bytes 32
// to 63. The same bytes serve as input to from_key_material and as the content of an old-format
// key file. The seed is fixed, so the expected public key is rfc_public whatever the scalar.
std::vector<std::uint8_t> material_with_scalar(const std::vector<std::uint8_t>& scalar)
{
    std::vector<std::uint8_t> material = rfc_seed;
    material.insert(material.end(), scalar.begin(), scalar.end());
    return material;
}

std::vector<std::uint8_t> scalar_one()
{
    std::vector<std::uint8_t> scalar(32, 0);
    // Scalars are big-endian, so the last byte is the lowest one and this is the number 1, the
    // smallest scalar that is accepted.
    scalar[31] = 1;
    return scalar;
}

class KeyFile : public testing::Test {
protected:
    // load_or_generate reads this variable in place of prompting. A value inherited from the shell
    // would bypass the scripted prompts, so it is cleared before the test, and again afterwards
    // because some tests set it.
    void SetUp() override { unsetenv("KESTRUNE_DEV_PASSPHRASE"); }
    void TearDown() override { unsetenv("KESTRUNE_DEV_PASSPHRASE"); }

    fs::path key_path() const { return m_dir.path() / "identity.key"; }

    std::vector<std::uint8_t> read_file() const { return kestrune_delegate::keys::read_whole_file(key_path()).value(); }

    void write_file(const std::vector<std::uint8_t>& bytes) const
    {
        // Truncation matters where a test writes the path repeatedly with different lengths. The
        // stream flushes and closes when it goes out of scope, so the bytes are in the file before
        // the caller's next step reads it.
        std::ofstream out(key_path(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    // GoogleTest builds a new fixture object for each test, so no key file carries over from one
    // test to the next.
    kestrune_delegate::testing_support::TempDir m_dir{"keys"};
};

// A Prompt that answers from a script and records what it was asked.
struct ScriptedPrompt {
    // Consumed from the front, one per question. An element may also be an error, which plays a
    // prompt that fails.
    std::deque<kestrune::Result<std::string>> answers;
    std::vector<std::string> asked;

    // The returned function holds a pointer to this object, so the ScriptedPrompt must outlive it
    // and stay where it is while the function is in use.
    Prompt function()
    {
        return [this](std::string_view prompt) -> kestrune::Result<std::string> {
            // Recorded before the script is consulted, so a question that finds no answer left is
            // counted too.
            asked.emplace_back(prompt);
            // An unexpected extra question becomes an error in the flow under test, where a real
            // terminal would wait for input.
            if (answers.empty()) return kestrune::Error("no more answers");
            auto answer = std::move(answers.front());
            answers.pop_front();
            return answer;
        };
    }
};

TEST(DelegateKeys, PublicKeyAndSignaturesFollowEd25519)
{
    // The scalar has no part in the Ed25519 result; it only has to be valid for the material to be
    // accepted.
    auto keys = DelegateKeys::from_key_material(material_with_scalar(scalar_one()));
    ASSERT_TRUE(keys) << keys.error().chain_text();
    EXPECT_EQ(std::vector<std::uint8_t>(keys->public_key().begin(), keys->public_key().end()), rfc_public);

    // RFC 8032 test 1 signs the empty message.
    const auto signature = keys->sign({});
    // Ed25519 signatures are deterministic: the same seed and message give the same 64 bytes, so
    // the result can be compared with the published one and not merely verified.
    EXPECT_EQ(std::vector<std::uint8_t>(signature.begin(), signature.end()),
              from_hex("e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
                       "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"));
}

TEST(DelegateKeys, GeneratedKeysAreFreshAndValid)
{
    const auto a = DelegateKeys::generate();
    const auto b = DelegateKeys::generate();
    // Two calls must not yield the same identity, which is what a fixed or reused seed would
    // cause.
    EXPECT_NE(a.public_key(), b.public_key());
    const std::uint8_t message[] = {1, 2, 3};
    const auto signature = a.sign(message);
    // Verification goes through libsodium directly, with 0 meaning a valid signature, so sign is
    // not judged by the class's own code.
    EXPECT_EQ(crypto_sign_verify_detached(signature.data(), message, sizeof message, a.public_key().data()), 0);
}

// Covers both checks on raw material: its length must be 64 bytes, and the scalar must lie between
// 1 and n - 1. Zero, n itself and all 0xff bytes fall outside that range.
TEST(DelegateKeys, KeyMaterialIsChecked)
{
    std::vector<std::uint8_t> all_ff(32, 0xff);
    std::vector<std::uint8_t> order_minus_one = secp_order;
    // The last byte of n is 0x41, so this gives 0x40 with no borrow from the bytes before it: the
    // largest valid scalar.
    order_minus_one[31] -= 1;
    const std::pair<std::vector<std::uint8_t>, bool> scalars[] = {
        {std::vector<std::uint8_t>(32, 0), false},
        {secp_order, false},
        {all_ff, false},
        {order_minus_one, true},
        {scalar_one(), true},
    };
    for (const auto& [scalar, valid] : scalars) {
        auto keys = DelegateKeys::from_key_material(material_with_scalar(scalar));
        EXPECT_EQ(keys.has_value(), valid);
        // The error may be read only when there is one, so the accepted scalars skip this check.
        if (!keys) {
            EXPECT_EQ(keys.error().message(), "invalid secp256k1 key bytes");
        }
    }
    // 63 and 65 lie on either side of the one accepted length. The filler byte 1 keeps the scalar
    // half from being zero, so the length is what gets refused.
    for (const std::size_t length : {0, 63, 65}) {
        auto keys = DelegateKeys::from_key_material(std::vector<std::uint8_t>(length, 1));
        ASSERT_FALSE(keys);
        EXPECT_EQ(keys.error().message(), "corrupt key material length");
    }
    // One byte short of the 108 an encrypted image takes. The length is reported as such, and not
    // as a wrong passphrase.
    auto short_image = DelegateKeys::load_encrypted(std::vector<std::uint8_t>(107, 0), "x");
    ASSERT_FALSE(short_image);
    EXPECT_EQ(short_image.error().message(), "corrupt identity file length");
}

TEST_F(KeyFile, SavedFileLoadsOnlyWithItsPassphraseAndIntact)
{
    const auto keys = DelegateKeys::generate();
    ASSERT_TRUE(keys.save(key_path(), "correct horse"));
    const auto file = read_file();
    ASSERT_EQ(file.size(), 108u);

    struct stat metadata {};
    ASSERT_EQ(::stat(key_path().c_str(), &metadata), 0);
    // Only the owner may read or write the key file; the mask drops the file-type bits that
    // st_mode also holds.
    EXPECT_EQ(metadata.st_mode & 0777, 0600u);

    auto loaded = DelegateKeys::load_encrypted(file, "correct horse");
    ASSERT_TRUE(loaded) << loaded.error().chain_text();
    EXPECT_EQ(loaded->public_key(), keys.public_key());
    // The public key vouches only for the Ed25519 half, so the secp256k1 half is compared on its
    // own.
    EXPECT_TRUE(std::ranges::equal(loaded->secp256k1_secret(), keys.secp256k1_secret()));

    // The trailing space makes this a different passphrase: input is used as given, without
    // trimming.
    auto wrong = DelegateKeys::load_encrypted(file, "correct horse ");
    ASSERT_FALSE(wrong);
    // Authenticated decryption fails in the same way for a wrong key and for altered data, so one
    // message has to name both causes.
    EXPECT_EQ(wrong.error().message(), "wrong passphrase, or the identity file is corrupt");

    // The nonce, the ciphertext and the tag are all covered by the authentication.
    for (const std::size_t position : {16u, 27u, 28u, 91u, 92u, 107u}) {
        // A new copy each round, so exactly one byte differs from the good file. The positions are
        // the first and last byte of each part: nonce 16 to 27, ciphertext 28 to 91, tag 92 to
        // 107.
        auto damaged = file;
        damaged[position] ^= 0x01;
        auto result = DelegateKeys::load_encrypted(damaged, "correct horse");
        ASSERT_FALSE(result) << position;
        EXPECT_EQ(result.error().message(), "wrong passphrase, or the identity file is corrupt");
    }
}

TEST_F(KeyFile, EverySaveUsesFreshSaltAndNonce)
{
    const auto keys = DelegateKeys::generate();
    ASSERT_TRUE(keys.save(key_path(), "pw"));
    const auto first = read_file();
    ASSERT_TRUE(keys.save(key_path(), "pw"));
    const auto second = read_file();
    EXPECT_NE(first, second);
    // Bytes 0 to 27 are the salt and the nonce. Comparing them apart from the rest shows that the
    // difference between the files does not lie in the ciphertext alone.
    EXPECT_FALSE(std::equal(first.begin(), first.begin() + 28, second.begin()));
    // Each file carries the salt and nonce it was made with, so the older image still opens after
    // the second save.
    EXPECT_EQ(DelegateKeys::load_encrypted(first, "pw")->public_key(), keys.public_key());
    EXPECT_EQ(DelegateKeys::load_encrypted(second, "pw")->public_key(), keys.public_key());
}

TEST_F(KeyFile, CreateNewWritesAnIdentityAndNeverReplacesOne)
{
    auto empty = DelegateKeys::create_new(key_path(), "");
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().message(), "passphrase cannot be empty");
    // The refusal comes before anything is written.
    EXPECT_FALSE(fs::exists(key_path()));

    auto created = DelegateKeys::create_new(key_path(), "pw");
    ASSERT_TRUE(created) << created.error().chain_text();
    const auto file = read_file();
    EXPECT_EQ(DelegateKeys::unlock_existing(key_path(), "pw")->public_key(), created->public_key());

    const std::string exists = "identity file already exists at \"" + key_path().string() + "\"";
    // The empty passphrase gets the same answer as "other" here, though it had its own error
    // above: the check for an existing file comes first.
    for (const char* passphrase : {"other", ""}) {
        auto again = DelegateKeys::create_new(key_path(), passphrase);
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error().message(), exists);
    }
    EXPECT_EQ(read_file(), file);
}

TEST_F(KeyFile, ExclusiveWriteKeepsAFileThatAppearedMeanwhile)
{
    using namespace kestrune_delegate::keys;
    write_file({1, 2, 3});
    const std::uint8_t bytes[] = {9, 9};
    // Finding a file in the way is an outcome and not an error, so the result holds a value and
    // the caller has to look at which one it is.
    auto outcome = write_file_atomically(key_path(), bytes, WriteMode::create_only);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, WriteOutcome::already_exists);
    EXPECT_EQ(read_file(), (std::vector<std::uint8_t>{1, 2, 3}));
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir.path()), fs::directory_iterator()), 1);
}

// Filesystems without hard links (vfat, some FUSE mounts) and without exclusive renames,
// played by placement calls that refuse as those would; the real calls run where they exist.
int no_hard_links(const char*, const char*)
{
    // link() reports EPERM on a filesystem that has no hard links, which is the signal to try
    // another way.
    errno = EPERM;
    return -1;
}
int no_exclusive_rename(const char*, const char*)
{
    // EINVAL is what a rename with the no-replace flag gives where the filesystem does not support
    // that flag.
    errno = EINVAL;
    return -1;
}
int link_fails_otherwise(const char*, const char*)
{
    // An I/O error says nothing about missing support, so it must end the write and not lead to
    // another attempt.
    errno = EIO;
    return -1;
}

TEST_F(KeyFile, ExclusiveCreateWorksWithoutHardLinks)
{
    using namespace kestrune_delegate::keys;
    // Supplies the real exclusive rename, so the first case exercises it after link has been
    // refused. In the second case both calls refuse and the file still has to be created.
    const auto system = system_exclusive_placement();
    const struct {
        const char* filesystem;
        ExclusivePlacement placement;
    } cases[] = {
        {"no hard links", {no_hard_links, system.rename_noreplace}},
        {"no hard links, no exclusive rename", {no_hard_links, no_exclusive_rename}},
    };
    const std::vector<std::uint8_t> bytes = {7, 8, 9};
    for (const auto& [filesystem, placement] : cases) {
        SCOPED_TRACE(filesystem);
        // Each case must start without the file, or create_only would report already_exists at
        // once. Removing a path that is not there is no error.
        fs::remove(key_path());
        auto written = write_file_atomically(key_path(), bytes, WriteMode::create_only, placement);
        ASSERT_TRUE(written) << written.error().chain_text();
        EXPECT_EQ(*written, WriteOutcome::written);
        EXPECT_EQ(read_file(), bytes);
        EXPECT_EQ(fs::status(key_path()).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);

        // A file that exists is kept, and no temporary file is left behind.
        const std::uint8_t other[] = {1};
        auto again = write_file_atomically(key_path(), other, WriteMode::create_only, placement);
        ASSERT_TRUE(again);
        EXPECT_EQ(*again, WriteOutcome::already_exists);
        EXPECT_EQ(read_file(), bytes);
        // The key file is the one entry expected in the directory; a leftover temporary file would
        // make it two.
        EXPECT_EQ(std::distance(fs::directory_iterator(m_dir.path()), fs::directory_iterator()), 1);
    }

    // Any other failure of link() is the error, with nothing left behind.
    fs::remove(key_path());
    // A working rename is supplied but must not be used: the EIO from link comes out as the error
    // itself.
    auto failed = write_file_atomically(key_path(), bytes, WriteMode::create_only,
                                        {link_fails_otherwise, system.rename_noreplace});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), std::strerror(EIO));
    EXPECT_TRUE(fs::is_empty(m_dir.path()));
}

TEST_F(KeyFile, LegacyFileIsMigratedOnUnlock)
{
    write_file(material_with_scalar(scalar_one()));
    const log::ScopedCapture capture;
    // The old file has no passphrase of its own, so the one given here becomes the passphrase of
    // the encrypted file that replaces it.
    auto keys = DelegateKeys::unlock_existing(key_path(), "new pw");
    ASSERT_TRUE(keys) << keys.error().chain_text();
    // Migration changes the storage and not the identity: the public key still follows from the
    // old seed.
    EXPECT_EQ(std::vector<std::uint8_t>(keys->public_key().begin(), keys->public_key().end()), rfc_public);
    EXPECT_EQ(capture.events_with(migration_warning).size(), 1u);

    const auto file = read_file();
    ASSERT_EQ(file.size(), 108u);
    EXPECT_EQ(DelegateKeys::load_encrypted(file, "new pw")->public_key(), keys->public_key());
}

// The scalar is checked before the file is rewritten. In the other order, a refused identity would
// already have replaced the only copy of the old bytes.
TEST_F(KeyFile, LegacyFileWithABadScalarStaysAsItWas)
{
    const auto legacy = material_with_scalar(std::vector<std::uint8_t>(32, 0));
    write_file(legacy);
    auto keys = DelegateKeys::unlock_existing(key_path(), "pw");
    ASSERT_FALSE(keys);
    EXPECT_EQ(keys.error().message(), "invalid secp256k1 key bytes");
    EXPECT_EQ(read_file(), legacy);
}

TEST_F(KeyFile, OddSizedAndUnreadableFilesAreRefused)
{
    // The size alone tells the formats apart, so these are near misses of 64 and 108. Length 0
    // shows that an empty file counts as a damaged identity and not as a missing one, which would
    // lead to creating a new key over it.
    for (const std::size_t length : {0u, 63u, 65u, 109u}) {
        write_file(std::vector<std::uint8_t>(length, 7));
        const std::string expected = "corrupt identity file: " + std::to_string(length) + " bytes (expected 64 or 108)";
        auto unlocked = DelegateKeys::unlock_existing(key_path(), "pw");
        ASSERT_FALSE(unlocked);
        EXPECT_EQ(unlocked.error().message(), expected);
        ScriptedPrompt prompt;
        auto started = DelegateKeys::load_or_generate(key_path(), prompt.function());
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error().message(), expected);
        // The size is checked before the user is asked, so nobody types a passphrase for a file
        // that cannot be opened.
        EXPECT_TRUE(prompt.asked.empty());
    }

    fs::remove(key_path());
    // A directory at the key path exists but cannot be read as a file. The message names the path,
    // and the system's reason is kept as its cause.
    fs::create_directory(key_path());
    auto directory = DelegateKeys::unlock_existing(key_path(), "pw");
    ASSERT_FALSE(directory);
    EXPECT_EQ(directory.error().message(), "reading \"" + key_path().string() + "\"");
    EXPECT_EQ(directory.error().causes(), std::vector<std::string>{"Is a directory"});
}

TEST_F(KeyFile, WriteFailureNamesThePath)
{
    // The parent directory does not exist and is not created, so the write fails with the system's
    // reason beneath the message that names the path.
    const fs::path missing = m_dir.path() / "no such dir" / "identity.key";
    auto created = DelegateKeys::create_new(missing, "pw");
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().message(), "writing \"" + missing.string() + "\"");
    EXPECT_EQ(created.error().causes(), std::vector<std::string>{"No such file or directory"});
}

TEST_F(KeyFile, StartUpCreatesWithConfirmedPassphrase)
{
    ScriptedPrompt prompt;
    // Three rounds of passphrase and confirmation: "one" with "two" and "pw" with an empty answer
    // both differ, and the pair added below matches. An empty confirmation is thus a mismatch to
    // retry, not an empty passphrase.
    prompt.answers = {std::string("one"), std::string("two"), std::string("pw"), std::string("")};
    prompt.answers.insert(prompt.answers.end(), {std::string("pw"), std::string("pw")});
    // The retry notice goes to standard error, so the capture has to start before the flow runs.
    testing::internal::CaptureStderr();
    auto keys = DelegateKeys::load_or_generate(key_path(), prompt.function());
    const std::string stderr_text = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(keys) << keys.error().chain_text();

    const std::string create = "Create a passphrase to protect your Kestrune identity: ";
    const std::string confirm = "Confirm passphrase: ";
    EXPECT_EQ(prompt.asked, (std::vector<std::string>{create, confirm, create, confirm, create, confirm}));
    EXPECT_EQ(stderr_text, "Passphrases didn't match - try again.\nPassphrases didn't match - try again.\n");
    EXPECT_EQ(DelegateKeys::unlock_existing(key_path(), "pw")->public_key(), keys->public_key());
}

TEST_F(KeyFile, StartUpPromptFailuresEndTheFlow)
{
    ScriptedPrompt empty_first;
    empty_first.answers = {std::string("")};
    auto refused = DelegateKeys::load_or_generate(key_path(), empty_first.function());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "passphrase cannot be empty");
    // An empty first answer ends the flow at once: no confirmation and no second round, unlike a
    // mismatch.
    EXPECT_EQ(empty_first.asked.size(), 1u);

    ScriptedPrompt no_terminal;
    no_terminal.answers = {kestrune::Error("No such device or address")};
    auto failed = DelegateKeys::load_or_generate(key_path(), no_terminal.function());
    ASSERT_FALSE(failed);
    // The prompt's own error is wrapped, so the outermost message tells which step failed.
    EXPECT_EQ(failed.error().message(), "reading passphrase");
    EXPECT_FALSE(fs::exists(key_path()));
}

TEST_F(KeyFile, StartUpUnlocksWithOnePromptAndDoesNotAskAgain)
{
    const auto keys = DelegateKeys::generate();
    ASSERT_TRUE(keys.save(key_path(), "pw"));
    const auto file = read_file();

    ScriptedPrompt right;
    right.answers = {std::string("pw")};
    auto unlocked = DelegateKeys::load_or_generate(key_path(), right.function());
    ASSERT_TRUE(unlocked);
    EXPECT_EQ(unlocked->public_key(), keys.public_key());
    EXPECT_EQ(right.asked, std::vector<std::string>{"Enter passphrase to unlock your Kestrune identity: "});
    EXPECT_EQ(read_file(), file);  // loading never rewrites an encrypted file

    ScriptedPrompt wrong;
    // The second answer would be right, but it must stay unused: a wrong passphrase is refused
    // after one question, and trying again is left to the next start.
    wrong.answers = {std::string("nope"), std::string("pw")};
    auto refused = DelegateKeys::load_or_generate(key_path(), wrong.function());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "wrong passphrase, or the identity file is corrupt");
    EXPECT_EQ(wrong.asked.size(), 1u);
}

TEST_F(KeyFile, StartUpMigratesALegacyFileWithANewPassphrase)
{
    write_file(material_with_scalar(scalar_one()));
    ScriptedPrompt prompt;
    // Protecting an old file is like creating one: a passphrase and its confirmation. A third
    // question would run out of answers and fail the flow.
    prompt.answers = {std::string("pw"), std::string("pw")};
    const log::ScopedCapture capture;
    auto keys = DelegateKeys::load_or_generate(key_path(), prompt.function());
    ASSERT_TRUE(keys) << keys.error().chain_text();
    EXPECT_EQ(capture.events_with(migration_warning).size(), 1u);
    EXPECT_EQ(read_file().size(), 108u);
    EXPECT_EQ(DelegateKeys::unlock_existing(key_path(), "pw")->public_key(), keys->public_key());
}

TEST_F(KeyFile, DevelopmentPassphraseReplacesThePrompts)
{
    const std::string dev_warning =
        "KESTRUNE_DEV_PASSPHRASE is set - using it instead of an interactive prompt. This is insecure and for "
        "local dev/testing only; never set this in a real deployment.";
    // It holds no answers, so a question would fail the call that asked it as well as the check at
    // the end.
    ScriptedPrompt prompt;  // never asked

    // Empty and no key file: refused after the warning.
    setenv("KESTRUNE_DEV_PASSPHRASE", "", 1);
    {
        // The capture lives only in this block, so the warnings of later calls are not counted
        // with this one.
        const log::ScopedCapture capture;
        auto refused = DelegateKeys::load_or_generate(key_path(), prompt.function());
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message(), "KESTRUNE_DEV_PASSPHRASE is set but empty");
        EXPECT_EQ(capture.events_with(dev_warning).size(), 1u);
        EXPECT_EQ(capture.events_with(dev_warning)[0].target, "kestrune_delegate::keys");
    }

    // Empty with an existing file: tried as the passphrase.
    ASSERT_TRUE(DelegateKeys::generate().save(key_path(), ""));
    // save accepts an empty passphrase, which allows this file to exist. With a file present the
    // empty variable is used to unlock it and is not refused.
    EXPECT_TRUE(DelegateKeys::load_or_generate(key_path(), prompt.function()));

    setenv("KESTRUNE_DEV_PASSPHRASE", "dev pw", 1);
    // The file left here was encrypted with the empty passphrase and would not open with "dev pw".
    fs::remove(key_path());
    auto created = DelegateKeys::load_or_generate(key_path(), prompt.function());
    ASSERT_TRUE(created);
    auto reopened = DelegateKeys::load_or_generate(key_path(), prompt.function());
    ASSERT_TRUE(reopened);
    // The second call finds the file and unlocks it. Equal public keys show that it did not
    // generate another identity.
    EXPECT_EQ(reopened->public_key(), created->public_key());
    EXPECT_TRUE(prompt.asked.empty());
}

}  // namespace
