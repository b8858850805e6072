// What the seed writers of the fuzz targets share: the seed directory from the command line
// and writing one seed file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>

namespace fuzz_support {

// The directory given as the only argument, made when missing; nothing (after a usage line or
// the reason it could not be made) otherwise.
inline std::optional<std::filesystem::path> seed_directory(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <directory>\n", argv[0]);
        return std::nullopt;
    }
    std::filesystem::path directory = argv[1];
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error) {
        std::fprintf(stderr, "making %s failed: %s\n", directory.c_str(), error.message().c_str());
        return std::nullopt;
    }
    return directory;
}

inline bool write_seed(const std::filesystem::path& path, std::span<const std::uint8_t> bytes)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) std::fprintf(stderr, "writing the seed %s failed\n", path.c_str());
    return written && closed;
}

}  // namespace fuzz_support
