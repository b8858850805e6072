// contract_package MODULE PACKAGE
//
// Writes the contract package of a WebAssembly module: the version 0 as 8 bytes big-endian,
// the module's BLAKE3 code hash, then the module.
#include <freenet_keys/blake3.h>

#include <cstdint>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: contract_package MODULE PACKAGE\n";
        return 2;
    }
    std::ifstream module_file(argv[1], std::ios::binary);
    if (!module_file) {
        std::cerr << "contract_package: cannot read " << argv[1] << "\n";
        return 1;
    }
    const std::vector<std::uint8_t> module((std::istreambuf_iterator<char>(module_file)), {});
    const freenet_keys::Hash32 code_hash = freenet_keys::blake3(module);

    std::vector<std::uint8_t> package(8, 0);
    package.insert(package.end(), code_hash.begin(), code_hash.end());
    package.insert(package.end(), module.begin(), module.end());

    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(package.data()), static_cast<std::streamsize>(package.size()));
    if (!out.flush()) {
        std::cerr << "contract_package: cannot write " << argv[2] << "\n";
        return 1;
    }
    return 0;
}
