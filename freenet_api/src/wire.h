// The node's fixed-width little-endian encoding as the codec uses it: contract_io's byte
// reader and writer, plus the contract key (instance id, then code hash). Internal to the
// codec.
#pragma once

#include <freenet_api/messages.h>

#include <contract_io/byte_io.h>
#include <kestrune/result.h>

#include <string_view>

namespace freenet_api::wire {

class Writer : public contract_io::ByteWriter {
public:
    void key(const ContractKey& key)
    {
        fixed(key.instance_id);
        fixed(key.code_hash);
    }
};

class Reader : public contract_io::ByteReader {
public:
    using ByteReader::ByteReader;

    kestrune::Result<ContractKey> key(std::string_view what)
    {
        auto instance_id = fixed32(what);
        if (!instance_id) return std::move(instance_id).error();
        auto code_hash = fixed32(what);
        if (!code_hash) return std::move(code_hash).error();
        return ContractKey{*instance_id, *code_hash};
    }
};

}  // namespace freenet_api::wire

#define FREENET_WIRE_TRY(name, expr) CONTRACT_IO_TRY(name, expr)
