// Build-time helper of the package: writes an Apple icon file from PNG images.
//
//   make_icns <out.icns> <type>=<image.png>...
//
// <type> is the four-letter element type that says the image's size (ic07 128 x 128,
// ic08 256 x 256, ic09 512 x 512, ic10 1024 x 1024). Each image is stored as it is: the
// format carries PNG data unchanged in these element types.
#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr std::array<unsigned char, 8> png_signature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

void append_tag(std::vector<unsigned char>& out, const std::string& tag, uint32_t length)
{
    out.insert(out.end(), tag.begin(), tag.end());
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>(length >> shift));
}

int fail(const std::string& message)
{
    std::cerr << "make_icns: " << message << "\n";
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) return fail("usage: make_icns <out.icns> <type>=<image.png>...");
    std::vector<unsigned char> elements;
    for (int i = 2; i < argc; ++i) {
        const std::string argument = argv[i];
        const auto equals = argument.find('=');
        if (equals != 4) return fail("not <four-letter type>=<image.png>: " + argument);
        const std::string path = argument.substr(equals + 1);
        std::ifstream in(path, std::ios::binary);
        if (!in) return fail("cannot read " + path);
        std::vector<unsigned char> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (image.size() < png_signature.size() ||
            !std::equal(png_signature.begin(), png_signature.end(), image.begin()))
            return fail(path + " is not a PNG image");
        append_tag(elements, argument.substr(0, 4), static_cast<uint32_t>(image.size() + 8));
        elements.insert(elements.end(), image.begin(), image.end());
    }
    std::vector<unsigned char> file;
    append_tag(file, "icns", static_cast<uint32_t>(elements.size() + 8));
    file.insert(file.end(), elements.begin(), elements.end());
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    if (!out) return fail(std::string("cannot write ") + argv[1]);
    return 0;
}
