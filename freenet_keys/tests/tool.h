// Runs one of the independent command-line implementations (base58, b3sum) on bytes, so that
// our encoders are checked against code we did not write.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace freenet_keys::tool {

inline std::string run_tool_on(const std::string& command, const std::vector<std::uint8_t>& input)
{
    char path_template[] = "/tmp/freenet_keys_tool_XXXXXX";
    const int fd = mkstemp(path_template);
    if (fd < 0) return {};
    close(fd);
    {
        std::ofstream file(path_template, std::ios::binary);
        file.write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size()));
    }
    std::string output;
    if (FILE* pipe = popen((command + " < " + path_template).c_str(), "r")) {
        char chunk[256];
        while (std::size_t n = fread(chunk, 1, sizeof chunk, pipe)) output.append(chunk, n);
        pclose(pipe);
    }
    std::filesystem::remove(path_template);
    while (!output.empty() && (output.back() == '\n' || output.back() == ' ')) output.pop_back();
    return output;
}

}  // namespace freenet_keys::tool
