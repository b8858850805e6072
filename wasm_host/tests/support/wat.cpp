/*
 * Each helper reports bad input as a non-fatal gtest failure and still returns, so a test runs on
 * with an empty or partial result. They share no state, so text from read_text_file can go
 * straight into wat_to_wasm.
 */
#include "wat.h"

#include <gtest/gtest.h>

#include <wabt/binary-writer.h>
#include <wabt/error-formatter.h>
#include <wabt/resolve-names.h>
#include <wabt/stream.h>
#include <wabt/validator.h>
#include <wabt/wast-lexer.h>
#include <wabt/wast-parser.h>

#include <fstream>
#include <sstream>

namespace wasm_host::testing {

Bytes wat_to_wasm(std::string_view text)
{
    wabt::Errors errors;
    wabt::Features features;
    auto lexer = wabt::WastLexer::CreateBufferLexer("test.wat", text.data(), text.size(), &errors);
    std::unique_ptr<wabt::Module> module;
    wabt::WastParseOptions parse_options(features);
    // Order matters: validation and writing need the names already resolved to indices, and &&
    // stops at the first failure, so no later step sees a missing or invalid module.
    bool ok = wabt::Succeeded(wabt::ParseWatModule(lexer.get(), &module, &errors, &parse_options)) &&
              wabt::Succeeded(wabt::ResolveNamesModule(module.get(), &errors)) &&
              wabt::Succeeded(wabt::ValidateModule(module.get(), &errors, wabt::ValidateOptions(features)));
    wabt::MemoryStream stream;
    ok = ok && wabt::Succeeded(wabt::WriteBinaryModule(&stream, module.get(), wabt::WriteBinaryOptions()));
    if (!ok) {
        ADD_FAILURE() << "the test module does not compile:\n"
                      << wabt::FormatErrorsToString(errors, wabt::Location::Type::Text);
        return {};
    }
    return stream.output_buffer().data;
}

Bytes hex(std::string_view digits)
{
    Bytes out;
    int high = -1;
    for (char c : digits) {
        if (c == ' ') continue;
        // Setting bit 0x20 lowercases a letter: 'B' (0x42) becomes 'b' (0x62), giving 1 + 10 = 11.
        int value = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
        // -1 means no digit is waiting; "4f" gives 4 * 16 + 15 = 79, and so does "4 f".
        if (high < 0) {
            high = value;
        } else {
            out.push_back(static_cast<uint8_t>(high * 16 + value));
            high = -1;
        }
    }
    // A leftover digit is not in the result.
    EXPECT_LT(high, 0) << "odd number of hex digits in " << digits;
    return out;
}

std::string read_text_file(const std::string& path)
{
    std::ifstream file(path);
    EXPECT_TRUE(file) << "cannot open " << path;
    std::stringstream contents;
    contents << file.rdbuf();
    return contents.str();
}

}  // namespace wasm_host::testing
