// The compile commands run as children of the node: they must get nothing of it but their
// standard streams.
#include "module_compiler.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace wasm_host::detail {
namespace {

TEST(RunCommand, TheCommandInheritsNoDescriptorBeyondItsStandardStreams)
{
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);  // without close-on-exec, as a socket of Asio's is
    const std::string probe = "test ! -e /proc/self/fd/" + std::to_string(ends[0]) + " && test ! -e /proc/self/fd/" +
                              std::to_string(ends[1]);
    auto ran = run_command({"sh", "-c", probe}, CommandOptions{});
    close(ends[0]);
    close(ends[1]);
    EXPECT_TRUE(ran) << ran.error().chain_text();
}

}  // namespace
}  // namespace wasm_host::detail
