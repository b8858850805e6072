/*
 * load_code turns an embedded package into shared contract code: module_of checks the leading
 * version and the length, cuts both leading fields off, and ContractCode::from_module takes what
 * is left.
 */
#include "contracts/contract_code.h"

#include <string>
#include <vector>

namespace kestrune_delegate::contracts {
namespace {

constexpr std::size_t version_size = 8;
constexpr std::size_t code_hash_size = 32;

kestrune::Result<std::vector<std::uint8_t>> module_of(const std::vector<std::uint8_t>& package)
{
    if (package.size() < version_size) return kestrune::Error("Failed to read version");
    std::uint64_t version = 0;
    // Most significant byte first: eight bytes ending in 01 02 give 1 * 256 + 2 = 258, which the
    // check below refuses.
    for (std::size_t i = 0; i < version_size; ++i) version = (version << 8) | package[i];
    if (version != 0) {
        return kestrune::Error("Version error: unsupported incremental API version: " + std::to_string(version));
    }
    // The first check left at least 8 bytes, so the subtraction cannot wrap; a package of exactly
    // 40 bytes passes with an empty module.
    if (package.size() - version_size < code_hash_size) return kestrune::Error("failed to fill whole buffer");
    return std::vector<std::uint8_t>(package.begin() + version_size + code_hash_size, package.end());
}

}  // namespace

kestrune::Result<freenet_keys::SharedContractCode> load_code(std::span<const std::uint8_t> package)
{
    const std::vector<std::uint8_t> copy(package.begin(), package.end());
    auto module = module_of(copy);
    if (!module) {
        return std::move(module).error().context("parsing embedded contract package - rebuild it with `fdev build`");
    }
    return std::make_shared<const freenet_keys::ContractCode>(
        freenet_keys::ContractCode::from_module(std::move(*module)));
}

}  // namespace kestrune_delegate::contracts
