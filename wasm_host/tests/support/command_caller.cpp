// command_caller ARG...: runs ARG... the way the host runs its compile commands, for tests that
// kill the process which started a command and look at what is left of it.
#include "supervised_command.h"

#include <iostream>

int main(int argc, char** argv)
{
    auto ran = wasm_host::detail::run_command(std::vector<std::string>(argv + 1, argv + argc), {});
    if (!ran) std::cerr << "command_caller: " << ran.error().chain_text() << "\n";
    return ran ? 0 : 1;
}
