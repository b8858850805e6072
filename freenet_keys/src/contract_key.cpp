/*
 * Derives code hashes and instance ids with BLAKE3 and converts ids to and from base58.
 */
#include <freenet_keys/contract_key.h>

#include <freenet_keys/base58.h>

#include <algorithm>

namespace freenet_keys {

ContractCode ContractCode::from_module(std::vector<std::uint8_t> module)
{
    // Hashed before the move, which would leave the vector without its bytes.
    const CodeHash hash = blake3(module);
    return ContractCode(std::move(module), hash);
}

InstanceId instance_id_for(const CodeHash& code_hash, std::span<const std::uint8_t> parameters)
{
    // The code hash has a fixed 32 bytes, so no separator is needed before the parameters.
    return Blake3Hasher().update(code_hash).update(parameters).finalize();
}

std::string ContractKey::id_text() const { return contract_id_text(instance_id); }

std::string contract_id_text(const InstanceId& instance_id) { return base58_encode(instance_id); }

kestrune::Result<InstanceId> parse_contract_id_text(std::string_view text)
{
    auto bytes = base58_decode(text);
    if (!bytes) return kestrune::Error("contract id is not base58 text");
    // Guards the copy below, which would overrun the fixed array on longer input.
    if (bytes->size() != InstanceId{}.size()) {
        return kestrune::Error("contract id decodes to " + std::to_string(bytes->size()) + " bytes, expected 32");
    }
    InstanceId id;
    std::copy(bytes->begin(), bytes->end(), id.begin());
    return id;
}

}  // namespace freenet_keys
