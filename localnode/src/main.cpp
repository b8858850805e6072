// `freenet`: the stand-in for the Freenet node on this machine.
#include "command_line.h"
#include "log.h"
#include "node.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <malloc.h>

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    // Blocks of 128 KiB and more (chunks, states, messages) come from the system and go back
    // to it when freed. By default the allocator raises that threshold as large blocks are
    // freed and keeps them for later, so what clients once made the node hold would stay
    // resident after the node let go of it.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    localnode::log_from_env();
    auto command = localnode::parse_command_line(std::vector<std::string>(argv + 1, argv + argc), [](const char* name) {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    });
    if (!command) {
        std::cerr << "freenet: " << command.error().message() << "\n" << localnode::usage_text << "\n";
        return 2;
    }
    if (auto* update = std::get_if<localnode::UpdateCommand>(&*command)) {
        if (!update->quiet) localnode::log_line("nothing to update");
        return 0;
    }

    auto& options = std::get<localnode::NetworkCommand>(*command).options;
    boost::asio::io_context io(1);
    int status = 0;
    // The listener failed: the node stops as on a signal, and says why.
    auto fail = [&](const kestrune::Error& failure) {
        std::cerr << "freenet: " << failure.chain_text() << "\n";
        status = 1;
        io.stop();
    };
    auto node = localnode::Node::start(
        io.get_executor(), options,
        std::make_unique<localnode::WasmContractRunner>(options.contract_limits, options.data_dir / "compiled-modules"),
        fail);
    if (!node) {
        std::cerr << "freenet: " << node.error().chain_text() << "\n";
        return 1;
    }
    boost::asio::signal_set stop(io, SIGINT, SIGTERM);
    stop.async_wait([&](const boost::system::error_code&, int) {
        localnode::log_line("stopping");
        io.stop();
    });
    io.run();
    return status;
}
