/*
 * Checks how contract packages are parsed and how contract keys, avatar ids and Unix times are
 * derived. Many expected hashes and Base58 texts come from command-line tools run on the same
 * bytes, so the library is not measured only against itself. A package is 8 bytes of version, 32
 * bytes of hash, then the module from byte 40, and several tests cut it at those offsets. The
 * avatar registration test also opens a store in a temporary directory, which must be closed
 * before it is removed.
 */
#include "contracts/contract_code.h"
#include "contracts/contract_keys.h"
#include "contracts/embedded_packages.h"
#include "contracts/clock.h"
#include "db/local_store.h"

#include "tool.h"

#include <freenet_keys/blake3.h>
#include <gtest/gtest.h>
#include <kestrune/bytes.h>
#include <kestrune/hex.h>

#include <filesystem>
#include <fstream>
#include <stdlib.h>
#include <iterator>

namespace kestrune_delegate::contracts {
namespace {

using kestrune::Bytes;

Bytes read_file(const std::string& path)
{
    // A file that cannot be opened marks the test as failed without stopping it; the result is
    // then empty. Binary mode keeps the bytes as they are on disk.
    std::ifstream file(path, std::ios::binary);
    EXPECT_TRUE(file) << path;
    return Bytes((std::istreambuf_iterator<char>(file)), {});
}

using kestrune::bytes_of;

const std::string package_context = "parsing embedded contract package - rebuild it with `fdev build`";

TEST(LoadCode, RefusesPackagesThatDoNotParse)
{
    // The version is read big-endian: a 1 in byte 7, the last of the eight, gives version 1, and
    // eight bytes of 0xFF give 18446744073709551615.
    Bytes version_one(40, 0);
    version_one[7] = 1;
    Bytes huge_version(40, 0xFF);
    // The two short inputs sit just below a boundary: 7 bytes is one too few for the version, and
    // 39 is one too few for version and hash together.
    struct Case {
        const char* what;
        Bytes package;
        std::string message;
    } cases[] = {
        {"7 bytes", Bytes(7, 0), "Failed to read version"},
        {"version 1", version_one, "Version error: unsupported incremental API version: 1"},
        {"the largest version", huge_version,
         "Version error: unsupported incremental API version: 18446744073709551615"},
        {"39 bytes", Bytes(39, 0), "failed to fill whole buffer"},
    };
    for (const Case& c : cases) {
        auto code = load_code(c.package);
        ASSERT_FALSE(code) << c.what;
        EXPECT_EQ(code.error().message(), package_context) << c.what;
        // The whole list is compared, so the parse failure must be the single cause beneath the
        // context message.
        EXPECT_EQ(code.error().causes(), std::vector<std::string>{c.message}) << c.what;
    }
}

TEST(LoadCode, RecomputesTheCodeHash)
{
    // Forty zero bytes are the smallest package accepted: version 0, a stored hash of zeros and no
    // module. The hash reported is that of empty input, not the stored one.
    auto empty = load_code(Bytes(40, 0));
    ASSERT_TRUE(empty);
    EXPECT_TRUE((*empty)->module().empty());
    EXPECT_EQ((*empty)->hash(), freenet_keys::blake3({}));

    // After the version is zeroed, the stored hash remains 32 bytes of 0xEE, which does not match
    // the module {1, 2, 3}. Loading still succeeds, and the hash comes from the module.
    Bytes stale(40, 0xEE);
    std::fill(stale.begin(), stale.begin() + 8, 0);
    stale.insert(stale.end(), {1, 2, 3});
    auto code = load_code(stale);
    ASSERT_TRUE(code);
    EXPECT_EQ((*code)->module(), (Bytes{1, 2, 3}));
    EXPECT_EQ((*code)->hash(), freenet_keys::blake3(Bytes{1, 2, 3}));
}

TEST(EmbeddedPackages, AreThePackagesTheBuildWrote)
{
    struct Case {
        std::span<const std::uint8_t> embedded;
        const char* package;
        const char* module;
    } cases[] = {
        {embedded::content_index_package(), CONTENT_INDEX_PACKAGE, CONTENT_INDEX_WASM},
        {embedded::publisher_profile_package(), PUBLISHER_PROFILE_PACKAGE, PUBLISHER_PROFILE_WASM},
        {embedded::post_data_package(), POST_DATA_PACKAGE, POST_DATA_WASM},
        {embedded::global_directory_package(), GLOBAL_DIRECTORY_PACKAGE, GLOBAL_DIRECTORY_WASM},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bytes_of(c.embedded), read_file(c.package)) << c.package;
        const Bytes module = read_file(c.module);
        // Version 0, the module's hash as b3sum computes it, the module.
        const Bytes embedded = bytes_of(c.embedded);
        // Stops the test on a mismatch, because the slices below rely on at least 40 bytes being
        // there.
        ASSERT_EQ(embedded.size(), 40 + module.size());
        EXPECT_EQ(Bytes(embedded.begin(), embedded.begin() + 8), Bytes(8, 0));
        EXPECT_EQ(kestrune::hex::encode(std::span(embedded).subspan(8, 32)),
                  freenet_keys::tool::run_tool_on("b3sum --no-names", module));
        EXPECT_EQ(Bytes(embedded.begin() + 40, embedded.end()), module);

        auto code = load_code(c.embedded);
        ASSERT_TRUE(code);
        EXPECT_EQ((*code)->module(), module);
    }
}

PublicKey key_of(std::uint8_t fill)
{
    PublicKey key;
    key.fill(fill);
    return key;
}

TEST(ContractKeys, AreBlake3OfCodeHashAndParametersInBase58)
{
    const PublicKey key = key_of(0x42);
    auto index = content_index_key_for(key);
    auto profile = publisher_profile_key_for(key);
    auto directory = global_directory_key();
    ASSERT_TRUE(index && profile && directory);

    // The parameters are what set these contracts apart besides their code: the index and the
    // profile take the publisher's key, while the directory takes none and so has a single id for
    // everyone.
    struct Case {
        const freenet_keys::ContractKey& key;
        std::span<const std::uint8_t> package;
        Bytes parameters;
    } cases[] = {
        {*index, embedded::content_index_package(), Bytes(key.begin(), key.end())},
        {*profile, embedded::publisher_profile_package(), Bytes(key.begin(), key.end())},
        {*directory, embedded::global_directory_package(), {}},
    };
    for (const Case& c : cases) {
        const Bytes module(c.package.begin() + 40, c.package.end());
        EXPECT_EQ(kestrune::hex::encode(c.key.code_hash), freenet_keys::tool::run_tool_on("b3sum --no-names", module));
        // The order matters: the 32 bytes of the code hash come first, then the parameters, and
        // the instance id is the hash of both together.
        Bytes hashed(c.key.code_hash.begin(), c.key.code_hash.end());
        hashed.insert(hashed.end(), c.parameters.begin(), c.parameters.end());
        EXPECT_EQ(kestrune::hex::encode(c.key.instance_id),
                  freenet_keys::tool::run_tool_on("b3sum --no-names", hashed));
        EXPECT_EQ(contract_id_text(c.key.instance_id),
                  freenet_keys::tool::run_tool_on("base58", Bytes(c.key.instance_id.begin(), c.key.instance_id.end())));
    }
    EXPECT_NE(index->instance_id, profile->instance_id) << "the two codes differ";
    EXPECT_NE(index->code_hash, profile->code_hash);
    EXPECT_EQ(global_directory_key()->instance_id, directory->instance_id);
    // Changing the publisher's key from 0x42 to 0x43 bytes changes the parameters alone, and that
    // must be enough for another id.
    EXPECT_NE(content_index_key_for(key_of(0x43))->instance_id, index->instance_id);
}

TEST(ContractKeys, AvatarParametersAreTheKeysFirstSixteenBytes)
{
    PublicKey key;
    // Each byte equals its position, so an id taken from the wrong offset or in reverse order
    // would show, which a key filled with one value could not reveal.
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
    PostId expected;
    for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(avatar_post_id(key), expected);
}

TEST(ContractIdText, WritesLeadingZeroBytesAsOnes)
{
    freenet_keys::InstanceId id{};
    // The id starts 0, 0, 7. Base58 writes each leading zero byte as the digit 1, hence "11"; the
    // zeros after the 7 are part of the number and get no digit of their own.
    id[2] = 7;
    EXPECT_EQ(contract_id_text(id).substr(0, 2), "11");
    EXPECT_EQ(contract_id_text(id), freenet_keys::tool::run_tool_on("base58", Bytes(id.begin(), id.end())));
}

TEST(ContractKeys, KnownAvatarKeyIsTheRegisteredInstanceIdsText)
{
    // mkdtemp replaces the six X characters in place, so the name has to be a writable array and
    // not a string literal.
    char directory_template[] = "/tmp/kestrune-contracts-test-XXXXXX";
    ASSERT_NE(mkdtemp(directory_template), nullptr);
    const std::filesystem::path directory = directory_template;
    {
        auto store = db::LocalStore::open(directory / "kestrune.sqlite");
        ASSERT_TRUE(store) << store.error().chain_text();
        auto before = known_avatar_key(**store);
        // The result has two layers: the lookup succeeded, and the optional inside it is empty.
        ASSERT_TRUE(before);
        EXPECT_FALSE(*before) << "nothing before an avatar was published";

        freenet_keys::InstanceId id{};
        id[0] = 9;
        freenet_keys::CodeHash code_hash{};
        code_hash.fill(0xCC);
        // The code hash is arbitrary filler: the text expected below depends on the instance id
        // alone.
        ASSERT_TRUE((*store)->set_contract_registration("avatar", id, code_hash));
        auto after = known_avatar_key(**store);
        ASSERT_TRUE(after);
        EXPECT_EQ(*after, contract_id_text(id));
    }
    std::filesystem::remove_all(directory);
}

TEST(Helpers, UnixTime)
{
    using namespace std::chrono;
    // The 999 milliseconds are cut off, not rounded up to the next second.
    EXPECT_EQ(unix_seconds_of(system_clock::time_point(milliseconds(1'700'000'000'999))).value(), 1'700'000'000u);
    EXPECT_EQ(unix_seconds_of(system_clock::time_point()).value(), 0u);
    // A second, or only part of one, before the epoch.
    for (const system_clock::duration before_epoch :
         {system_clock::duration(-seconds(1)), system_clock::duration(-milliseconds(500))}) {
        // Half a second before the epoch is the telling case: a cast to whole seconds rounds
        // toward zero and would give 0, which looks like a valid time.
        const auto refused = unix_seconds_of(system_clock::time_point(before_epoch));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message(), "system clock is set before the Unix epoch");
    }
    const auto now = now_unix().value();
    // The two clock readings happen at different moments, so a difference of up to two seconds is
    // allowed.
    EXPECT_NEAR(double(now), double(duration_cast<seconds>(system_clock::now().time_since_epoch()).count()), 2);
}

}  // namespace
}  // namespace kestrune_delegate::contracts
