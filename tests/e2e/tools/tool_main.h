// The common end of the small node clients of the end-to-end tests: run one task on an
// io_context of its own, print its JSON result on standard output (exit status 0) or its
// error on standard error (exit status 1).
#pragma once

#include <kestrune/result.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <exception>
#include <functional>
#include <iostream>
#include <optional>

namespace kestrune_e2e_tools {

inline int print_outcome(const std::function<boost::asio::awaitable<kestrune::Result<boost::json::value>>()>& task)
{
    boost::asio::io_context io;
    std::optional<kestrune::Result<boost::json::value>> outcome;
    auto run = [&]() -> boost::asio::awaitable<void> {
        outcome = co_await task();
        io.stop();  // the node connection's close handshake need not be waited for
    };
    boost::asio::co_spawn(io, run, [&](std::exception_ptr fault) {
        if (fault) outcome = kestrune::Error("ended by a fault");
        io.stop();
    });
    io.run();
    if (!outcome || !*outcome) {
        std::cerr << (outcome ? outcome->error().chain_text() : "no outcome") << "\n";
        return 1;
    }
    std::cout << boost::json::serialize(**outcome) << "\n";
    return 0;
}

}  // namespace kestrune_e2e_tools
