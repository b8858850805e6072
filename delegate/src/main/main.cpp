// kestrune-delegate: the delegate service. Reads no command line; everything comes from the
// environment and the two files of its data directory. Exit status 0 when the accept loop
// ended, 1 after a start-up error, 101 when the task runtime cannot be built.
#include "db/local_store.h"
#include "ipc/transport/serve.h"
#include "log/log.h"
#include "main/startup.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <malloc.h>
#include <optional>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;
using namespace kestrune_delegate;

constexpr int runtime_failure_status = 101;

asio::awaitable<kestrune::Result<void>> main_body()
{
    log::init_from_env();
    auto data_dir = main::local_data_dir();
    if (!data_dir) co_return std::move(data_dir).error();
    if (auto created = main::create_data_dir(*data_dir); !created) co_return std::move(created).error();
    auto store = db::LocalStore::open(*data_dir / "kestrune.sqlite");
    if (!store) co_return std::move(store).error();
    const auto port = main::ipc_port();
    co_return co_await ipc::serve(port, *data_dir / "identity.key", std::move(*store));
}

[[noreturn]] void runtime_failed(const char* description)
{
    std::fprintf(stderr, "Failed building the Runtime: %s\n", description);
    std::_Exit(runtime_failure_status);
}

}  // namespace

int main()
{
    // A write to a closed socket or pipe fails with an error its writer handles.
    std::signal(SIGPIPE, SIG_IGN);
    // Blocks of 128 KiB and more (messages being parsed, replies until written) come from the
    // system and go back to it when freed. By default the allocator raises that threshold as
    // large blocks are freed and keeps them for later, so what clients once made the service
    // hold would stay resident after the budget let go of it.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);

    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    std::optional<asio::io_context> runtime;
    std::vector<std::thread> workers;
    std::optional<kestrune::Result<void>> outcome;
    try {
        runtime.emplace(static_cast<int>(threads));
        asio::co_spawn(*runtime, main_body(), [&](std::exception_ptr fault, kestrune::Result<void> result) {
            if (fault) {
                try {
                    std::rethrow_exception(fault);
                } catch (const std::exception& error) {
                    result = kestrune::Error(std::string("start-up ended by a fault: ") + error.what());
                }
            }
            outcome = std::move(result);
            runtime->stop();
        });
        for (unsigned i = 1; i < threads; ++i) workers.emplace_back([&] { runtime->run(); });
    } catch (const std::exception& error) {
        runtime_failed(error.what());
    }
    runtime->run();

    // Tasks still running (connections, a key derivation) are abandoned: every store call is
    // complete in itself, so nothing needs flushing beyond the standard streams.
    int status = 0;
    if (outcome && !*outcome) {
        std::fputs(main::error_report(outcome->error()).c_str(), stderr);
        status = 1;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}
