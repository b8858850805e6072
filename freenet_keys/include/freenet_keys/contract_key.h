// Contract code and contract keys as Freenet derives them.
//
// A contract is addressed by its instance id: BLAKE3 of the code hash followed directly by
// the contract's parameters. The code hash is BLAKE3 of the WebAssembly module. Text forms
// carry the instance id alone, in base58.
#pragma once

#include <freenet_keys/blake3.h>
#include <kestrune/result.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace freenet_keys {

using InstanceId = Hash32;
using CodeHash = Hash32;

// A WebAssembly module and its code hash. Built only through from_module, so the hash
// always belongs to the bytes.
class ContractCode {
public:
    static ContractCode from_module(std::vector<std::uint8_t> module);

    const std::vector<std::uint8_t>& module() const { return m_module; }
    const CodeHash& hash() const { return m_hash; }

private:
    ContractCode(std::vector<std::uint8_t> module, const CodeHash& hash) : m_module(std::move(module)), m_hash(hash) {}

    std::vector<std::uint8_t> m_module;
    CodeHash m_hash;
};

// Contract code is large and never changes once read; holders share one copy.
using SharedContractCode = std::shared_ptr<const ContractCode>;

InstanceId instance_id_for(const CodeHash& code_hash, std::span<const std::uint8_t> parameters);

struct ContractKey {
    InstanceId instance_id{};
    CodeHash code_hash{};

    static ContractKey for_code(const CodeHash& code_hash, std::span<const std::uint8_t> parameters)
    {
        return {instance_id_for(code_hash, parameters), code_hash};
    }

    // The contract id text: the instance id in base58.
    std::string id_text() const;

    bool operator==(const ContractKey&) const = default;
};

// The contract id text of an instance id.
std::string contract_id_text(const InstanceId& instance_id);

// Reads a contract id text back into an instance id: base58 of exactly 32 bytes.
kestrune::Result<InstanceId> parse_contract_id_text(std::string_view text);

}  // namespace freenet_keys
