// The real kestrune-delegate program under refused allocations: the allocation library is
// preloaded (LD_PRELOAD), so the program meets std::bad_alloc where a memory limit would make
// it. Decoding a large avatar in update_profile is refused; the connection must end, the fault
// be logged once and the service go on answering.
#include "service_fixture.h"
#include "support/stand_in_node.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace kestrune_delegate::testing_support {
namespace {

using namespace std::chrono_literals;

std::uint16_t free_port()
{
    asio::io_context context;
    tcp::acceptor probe(context, {asio::ip::address_v4::loopback(), 0});
    return probe.local_endpoint().port();
}

// The delegate program with `extra` added to the test's environment, standard output and
// error into `output`; killed when the object goes away.
class PreloadedDelegate {
public:
    PreloadedDelegate(const std::vector<std::string>& extra, const std::filesystem::path& output)
    {
        std::vector<std::string> env;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text = *entry;
            if (text.starts_with("KESTRUNE_") || text.starts_with("LD_PRELOAD=") || text.starts_with("ASAN_OPTIONS=")) {
                continue;
            }
            env.push_back(text);
        }
        env.insert(env.end(), extra.begin(), extra.end());
        // The sanitizer runtime insists on being loaded first; the preloaded library forwards
        // every allocation it allows to it, so it still sees each block.
        const char* asan = std::getenv("ASAN_OPTIONS");
        env.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                      "verify_asan_link_order=0");
        std::vector<char*> envp;
        for (auto& text : env) envp.push_back(text.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        char program[] = KESTRUNE_DELEGATE_PROGRAM;
        char* argv[] = {program, nullptr};
        EXPECT_EQ(::posix_spawn(&m_pid, program, &actions, nullptr, argv, envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
    }
    ~PreloadedDelegate()
    {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    bool running() const { return ::waitpid(m_pid, nullptr, WNOHANG) == 0; }

private:
    pid_t m_pid = -1;
};

std::string read_text(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::size_t occurrences(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

TEST(PreloadedAllocationFault, ARefusedAvatarDecodeEndsOnlyItsConnection)
{
    TempDir dir{"preloaded-fault"};
    StandInNode node;
    const std::uint16_t port = free_port();
    const auto output = dir.path() / "delegate.out";
    // The decoded avatar is the one allocation of exactly 3 * 250001 bytes.
    PreloadedDelegate delegate(
        {"KESTRUNE_DATA_DIR_OVERRIDE=" + (dir.path() / "data").string(), "KESTRUNE_IPC_PORT=" + std::to_string(port),
         "KESTRUNE_DEV_PASSPHRASE=test passphrase", "KESTRUNE_FREENET_WS_URL=" + node.url(), "KESTRUNE_LOG=error",
         "NO_COLOR=1", "LD_PRELOAD=" REFUSED_ALLOCATIONS_LIBRARY, "KESTRUNE_TEST_REFUSED_ALLOCATION=750003-750003"},
        output);

    // Unlocked once the identity exists and the own contracts are on the node.
    std::optional<Client> page;
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(200ms);
        if (!delegate.running()) break;
        boost::system::error_code refused;
        {
            asio::io_context probe_io;
            tcp::socket probe(probe_io);
            probe.connect({asio::ip::address_v4::loopback(), port}, refused);
        }
        if (refused) continue;
        page.emplace(port);
        if (page->request(R"({"id":"s","op":"lock_status"})").find(R"("locked":false)") != std::string::npos) break;
        page.reset();
    }
    ASSERT_TRUE(page) << read_text(output);

    Client faulty(port);
    const std::string avatar = "data:image/png;base64," + std::string(4 * 250001, 'A');
    faulty.send(R"({"id":"p","op":"update_profile","display_name":"Ann","bio":"","avatar_data_url":")" + avatar +
                "\"}");
    EXPECT_EQ(faulty.receive(), std::nullopt);  // closed without a reply

    EXPECT_TRUE(page->request(R"({"id":"g","op":"get_profile"})").starts_with(R"({"id":"g","result":)"));
    Client later(port);
    EXPECT_EQ(later.request(R"({"id":"l","op":"list_posts"})"), R"({"id":"l","result":[]})");
    EXPECT_TRUE(delegate.running());
    const std::string logged = read_text(output);
    EXPECT_EQ(occurrences(logged, "a UI connection ended on a fault fault=\"std::bad_alloc\""), 1u) << logged;
}

}  // namespace
}  // namespace kestrune_delegate::testing_support
