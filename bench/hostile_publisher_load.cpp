// What a hostile publisher costs a reader: a kestrune-delegate program (the reader, unlocked,
// following the publisher) and the stand-in node program, each a child process in a temporary
// directory of its own, and the publisher's records signed here and put straight into the node.
//
// Three scenarios:
//
//   names N    the publisher's profile carries a 1 MB display name and its content index N
//              posts; the reader follows it (the post watcher archives the posts) and asks for
//              the Home feed, the publisher's page and the Latest feed. Prints each reply's
//              size and time, the reader's peak resident memory (VmHWM) and its store's size.
//   junk J     the reader follows a publisher of 20 posts whose index someone else has stuffed
//              with J unsigned headers; then 93 updates, about 0.65 s apart, each add one more
//              unsigned header. Prints the reader's CPU seconds and log lines (and those that
//              drop headers) from the first update until it has handled the last, and how much
//              its store grew. (The stand-in node's own budget refuses updates of an index of
//              some 10,000 headers.)
//   stuffed J  the same publisher and J unsigned headers, and the Home feed asked 5 times:
//              each request's time and log lines, and the reader's CPU seconds for all five.
//
// Run on the release build, by default against this build's programs; --delegate and --node
// name others (another build's, to compare), --address-space-limit caps the reader with
// RLIMIT_AS (in GiB) where the unmended reader would take more memory than the machine has:
//
//     cmake --preset release && cmake --build --preset release --target hostile_publisher_load
//     build/release/bin/hostile_publisher_load names 300 names 1000 junk 0 junk 2000 junk 5000 stuffed 20000
#include "contracts/contract_code.h"
#include "contracts/embedded_packages.h"
#include "contracts/states.h"
#include "freenet_bridge/freenet_bridge.h"
#include "keys/delegate_keys.h"

#include "checked.h"
#include "node_process.h"
#include "run_sync.h"

#include <kestrune/hex.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <signal.h>
#include <stdexcept>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace fs = std::filesystem;
using namespace kestrune_delegate;
using namespace std::chrono_literals;
using freenet_api::testing::BackgroundIo;
using freenet_api::testing::run_sync;
using kestrune_types::Bytes;
using Clock = std::chrono::steady_clock;

struct Options {
    fs::path delegate_program = KESTRUNE_DELEGATE_PROGRAM;
    fs::path node_program;  // empty: this build's
    unsigned address_space_gib = 0;
};

std::string megabytes(std::uintmax_t bytes)
{
    char text[32];
    if (bytes < 1'000'000)
        std::snprintf(text, sizeof text, "%.1f kB", static_cast<double>(bytes) / 1e3);
    else
        std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
    return text;
}

std::uintmax_t size_of_tree(const fs::path& dir)
{
    std::uintmax_t size = 0;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(dir, ec)) {
        if (entry.is_regular_file(ec)) size += entry.file_size(ec);
    }
    return size;
}

// What the reader has logged so far, read on from where the last look ended.
struct LogCounts {
    std::uintmax_t bytes = 0;
    std::size_t lines = 0;
    std::size_t dropping_headers = 0;
    std::size_t live_updates = 0;
    std::size_t subscriptions = 0;
    std::string last_line;
};

class LogReader {
public:
    explicit LogReader(fs::path path) : m_path(std::move(path)) {}

    const LogCounts& read()
    {
        std::ifstream in(m_path, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(m_counts.bytes + m_partial.size()));
        char buffer[1 << 16];
        while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
            m_partial.append(buffer, static_cast<std::size_t>(in.gcount()));
            std::size_t start = 0;
            for (std::size_t end; (end = m_partial.find('\n', start)) != std::string::npos; start = end + 1) {
                count(std::string_view(m_partial).substr(start, end - start));
            }
            m_counts.bytes += start;
            m_partial.erase(0, start);
        }
        return m_counts;
    }

private:
    void count(std::string_view line)
    {
        ++m_counts.lines;
        if (line.find("dropping remote post header") != std::string_view::npos) ++m_counts.dropping_headers;
        if (line.find("received a live index update") != std::string_view::npos) ++m_counts.live_updates;
        if (line.find("watching a followed publisher's index") != std::string_view::npos) ++m_counts.subscriptions;
        m_counts.last_line = std::string(line.substr(0, 300));
    }

    fs::path m_path;
    LogCounts m_counts;
    std::string m_partial;
};

// The reader: kestrune-delegate in a directory of its own, its output in a file there.
class Reader {
public:
    Reader(const Options& options, const fs::path& dir, const std::string& node_url) : m_dir(dir)
    {
        m_port = localnode::testing::free_loopback_port();
        std::vector<std::string> settings = {"KESTRUNE_DATA_DIR_OVERRIDE=" + (dir / "data").string(),
                                             "KESTRUNE_IPC_PORT=" + std::to_string(m_port),
                                             "KESTRUNE_FREENET_WS_URL=" + node_url, "KESTRUNE_LOG=info", "NO_COLOR=1"};
        std::vector<char*> environment;
        for (auto& setting : settings) environment.push_back(setting.data());
        for (char** setting = environ; *setting != nullptr; ++setting) environment.push_back(*setting);
        environment.push_back(nullptr);
        const std::string program = options.delegate_program.string();
        const std::string output = log_path().string();
        const rlim_t address_space = static_cast<rlim_t>(options.address_space_gib) << 30;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (address_space > 0) {
                const rlimit limit{address_space, address_space};
                ::setrlimit(RLIMIT_AS, &limit);
            }
            const int to = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int from = ::open("/dev/null", O_RDONLY);
            ::dup2(from, STDIN_FILENO);
            ::dup2(to, STDOUT_FILENO);
            ::dup2(to, STDERR_FILENO);
            ::execle(program.c_str(), "kestrune-delegate", static_cast<char*>(nullptr), environment.data());
            ::_exit(127);
        }
        const auto deadline = Clock::now() + 30s;
        for (;;) {
            try {
                connect();
                break;
            } catch (const std::exception&) {
                if (Clock::now() > deadline) throw std::runtime_error("the reader does not listen");
                std::this_thread::sleep_for(50ms);
            }
        }
    }
    ~Reader()
    {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }

    fs::path log_path() const { return m_dir / "reader.log"; }
    const LogCounts& log() { return m_log.read(); }
    fs::path store_dir() const { return m_dir / "data"; }

    // The reply text of one request, or nothing when the connection ended instead.
    std::optional<std::string> request(const std::string& op, const std::string& members = "")
    {
        const std::string text = R"({"id":"1","op":")" + op + "\"" + members + "}";
        beast::error_code ec;
        m_ws->write(asio::buffer(text), ec);
        if (ec) return std::nullopt;
        beast::flat_buffer reply;
        m_ws->read(reply, ec);
        if (ec) return std::nullopt;
        return beast::buffers_to_string(reply.data());
    }

    // VmHWM of /proc/PID/status in bytes.
    std::uintmax_t peak_resident_bytes() const
    {
        std::ifstream status("/proc/" + std::to_string(m_pid) + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
        }
        return 0;
    }
    // User and system CPU seconds so far.
    double cpu_seconds() const
    {
        std::ifstream stat("/proc/" + std::to_string(m_pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string field;
        unsigned long long user = 0, system = 0;
        for (int i = 3; fields >> field; ++i) {
            if (i == 14) user = std::stoull(field);
            if (i == 15) {
                system = std::stoull(field);
                break;
            }
        }
        return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    }
    bool running() const { return ::waitpid(m_pid, nullptr, WNOHANG) == 0; }

    // Waits until `done` holds of the log's counts; false after `limit` or when the reader ended.
    template <typename Done>
    bool wait_for_log(const Done& done, std::chrono::seconds limit)
    {
        for (const auto deadline = Clock::now() + limit; !done(log());) {
            if (Clock::now() > deadline || !running()) return false;
            std::this_thread::sleep_for(50ms);
        }
        return true;
    }

    void reconnect() { connect(); }

private:
    void connect()
    {
        m_ws.emplace(m_io);
        m_ws->next_layer().connect({asio::ip::address_v4::loopback(), m_port});
        m_ws->handshake("127.0.0.1", "/");
        m_ws->read_message_max(std::uint64_t(8) << 30);
    }

    fs::path m_dir;
    LogReader m_log{m_dir / "reader.log"};
    std::uint16_t m_port = 0;
    pid_t m_pid = -1;
    asio::io_context m_io;
    std::optional<beast::websocket::stream<asio::ip::tcp::socket>> m_ws;
};

// The publisher: signs its records and puts them into the node on a connection of its own.
class Publisher {
public:
    explicit Publisher(BackgroundIo& io) : m_io(io)
    {
        const freenet_bridge::BridgeTiming patient{200, 50ms, 4, 100ms, 600000ms, 5000ms};
        m_bridge = checked(run_sync(io, freenet_bridge::FreenetBridge::connect_local(io.executor(), patient)),
                           "connecting the publisher");
    }

    std::string key_hex() const { return kestrune::hex::encode(keys.public_key()); }

    void put_profile(std::string display_name)
    {
        kestrune_types::PublisherProfile profile;
        profile.author_pubkey = keys.public_key();
        profile.title = std::move(display_name);
        profile.description = "A publisher";
        profile.content_index_contract_id = "Index";
        profile.updated_at = 1700000000;
        profile.signature = keys.sign(profile.signable_bytes());
        put(contracts::embedded::publisher_profile_package(), kestrune_types::encode(profile));
    }

    void add_posts(std::uint32_t count)
    {
        for (std::uint32_t i = 0; i < count; ++i) {
            kestrune_types::PostMetadataHeader header;
            header.post_id = numbered(m_index.posts.size(), 0x10);
            header.title = "Post " + std::to_string(i);
            header.summary = "What post " + std::to_string(i) + " is about";
            header.post_contract_id = "Post" + std::to_string(i);
            header.published_at = 1700000000 + i;
            header.signature = keys.sign(kestrune_types::header_signable_bytes(header));
            m_index.posts.push_back(std::move(header));
        }
    }
    // Headers that nobody signed, as anyone may add them to the index.
    void add_junk(std::uint32_t count)
    {
        for (std::uint32_t i = 0; i < count; ++i) {
            kestrune_types::PostMetadataHeader junk;
            junk.post_id = numbered(m_index.posts.size(), 0xEE);
            junk.title = "Junk";
            junk.summary = "Nobody signed this";
            junk.post_contract_id = "Junk";
            junk.published_at = 1600000000;
            m_index.posts.push_back(std::move(junk));
        }
    }
    // Puts the index the first time, updates it with the whole list after that.
    void publish_index()
    {
        m_index.publication_id = keys.public_key();
        m_index.last_sequence_num = m_index.posts.size();
        auto state = kestrune_types::encode(m_index);
        if (!m_index_key) {
            m_index_key = put(contracts::embedded::content_index_package(), std::move(state));
        } else {
            checked(run_sync(m_io, m_bridge->update_state(*m_index_key, std::move(state))), "updating the index");
        }
    }

    keys::DelegateKeys keys = keys::DelegateKeys::generate();

private:
    static kestrune_types::PostId numbered(std::size_t n, std::uint8_t tag)
    {
        kestrune_types::PostId id{};
        id[0] = tag;
        for (int i = 0; i < 4; ++i) id[1 + i] = static_cast<std::uint8_t>(n >> (8 * i));
        return id;
    }
    freenet_keys::ContractKey put(std::span<const std::uint8_t> package, Bytes state)
    {
        const auto code = checked(contracts::load_code(package), "loading a package");
        const auto& key = keys.public_key();
        return checked(run_sync(m_io, m_bridge->put_new(code, Bytes(key.begin(), key.end()), std::move(state))), "PUT");
    }

    BackgroundIo& m_io;
    std::unique_ptr<freenet_bridge::FreenetBridge> m_bridge;
    kestrune_types::ContentIndexState m_index;
    std::optional<freenet_keys::ContractKey> m_index_key;
};

// A node and a reader, unlocked, in a temporary directory; removed with it.
class World {
public:
    explicit World(const Options& options)
    {
        std::random_device random;
        m_dir = fs::temp_directory_path() / ("kestrune-hostile-publisher-" + std::to_string(random()));
        fs::create_directories(m_dir / "node");
        const auto port = localnode::testing::free_loopback_port();
        m_node.emplace(m_dir / "node", port,
                       localnode::testing::NodeProcessOptions{.discard_output = true, .program = options.node_program});
        m_node->wait_until_listening(60s);
        const std::string url = "ws://127.0.0.1:" + std::to_string(port) +
                                "/v1/contract/command?encodingProtocol=native";
        ::setenv("KESTRUNE_FREENET_WS_URL", url.c_str(), 1);
        reader.emplace(options, m_dir, url);
        const auto unlocked = reader->request("unlock", R"(,"passphrase":"correct horse battery staple")");
        if (!unlocked || unlocked->find("\"result\"") == std::string::npos) {
            throw std::runtime_error("unlocking the reader: " + unlocked.value_or("(connection ended)"));
        }
        publisher.emplace(io);
    }
    ~World()
    {
        publisher.reset();
        reader.reset();
        m_node.reset();
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }

    // Follows the publisher and waits until the post watcher has read and archived its posts.
    void follow()
    {
        const auto followed = reader->request("follow_publisher",
                                              R"(,"author_pubkey":")" + publisher->key_hex() + "\"");
        if (!followed || followed->find("\"result\"") == std::string::npos) {
            throw std::runtime_error("following: " + followed.value_or("(connection ended)").substr(0, 300));
        }
        if (!reader->wait_for_log([](const LogCounts& log) { return log.subscriptions > 0; }, 600s)) {
            throw std::runtime_error("the reader's watcher did not subscribe: " + reader->log().last_line);
        }
    }

    // A publisher of 20 posts whose index holds `junk` unsigned headers, followed.
    void follow_stuffed_publisher(std::uint32_t junk)
    {
        publisher->put_profile("Publisher");
        publisher->add_posts(20);
        publisher->add_junk(junk);
        publisher->publish_index();
        follow();
        std::this_thread::sleep_for(1s);  // the priming read's log lines are written
    }

    BackgroundIo io;
    std::optional<Reader> reader;
    std::optional<Publisher> publisher;

private:
    fs::path m_dir;
    std::optional<localnode::testing::NodeProcess> m_node;
};

void names(const Options& options, std::uint32_t posts)
{
    std::printf("1 MB display name, %u posts\n", posts);
    World world(options);
    world.publisher->put_profile(std::string(1'000'000, 'N'));
    world.publisher->add_posts(posts);
    world.publisher->publish_index();
    const auto followed_at = Clock::now();
    world.follow();
    std::printf("  following, until the watcher archived the posts: %.1f s\n",
                std::chrono::duration<double>(Clock::now() - followed_at).count());

    const std::string page_members = R"(,"author_pubkey":")" + world.publisher->key_hex() + "\"";
    for (const auto& [op, members] : {std::pair<std::string, std::string>{"get_following_feed", ""},
                                      {"get_publisher_profile", page_members},
                                      {"get_latest_feed", ""}}) {
        const auto start = Clock::now();
        const auto reply = world.reader->request(op, members);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (!reply) {
            std::printf("  %-22s no reply: the connection ended after %.1f s (%s)\n", op.c_str(), seconds,
                        world.reader->running() ? "the reader runs on" : "the reader has ended");
            if (!world.reader->running()) break;
            world.reader->reconnect();
            continue;
        }
        const bool answered = reply->rfind(R"({"id":"1","result":)", 0) == 0;
        std::printf("  %-22s reply %s in %.2f s%s%s\n", op.c_str(), megabytes(reply->size()).c_str(), seconds,
                    answered ? "" : ", an error: ", answered ? "" : reply->substr(0, 200).c_str());
    }
    std::printf("  reader's peak resident memory: %s\n", megabytes(world.reader->peak_resident_bytes()).c_str());
    std::printf("  reader's store: %s\n", megabytes(size_of_tree(world.reader->store_dir())).c_str());
    std::printf("  reader's last log line: %s\n", world.reader->log().last_line.c_str());
}

void junk(const Options& options, std::uint32_t stuffed)
{
    constexpr int updates = 93;
    constexpr auto pace = std::chrono::milliseconds(60000 / updates);
    std::printf("%d junk updates, one unsigned header each, on an index of 20 posts and %u junk headers\n", updates,
                stuffed);
    World world(options);
    world.follow_stuffed_publisher(stuffed);

    const auto store_before = size_of_tree(world.reader->store_dir());
    const double cpu_before = world.reader->cpu_seconds();
    const LogCounts log_before = world.reader->log();
    const auto start = Clock::now();
    for (int update = 0; update < updates; ++update) {
        std::this_thread::sleep_until(start + update * pace);
        world.publisher->add_junk(1);
        world.publisher->publish_index();
    }
    const bool handled = world.reader->wait_for_log(
        [&](const LogCounts& log) { return log.live_updates >= log_before.live_updates + updates; }, 600s);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const LogCounts log_after = world.reader->log();
    std::printf("  %s in %.1f s\n", handled ? "all handled" : "NOT all handled", seconds);
    std::printf("  reader's CPU: %.1f s\n", world.reader->cpu_seconds() - cpu_before);
    std::printf("  reader's log: %zu lines (%s), %zu of them dropping headers\n", log_after.lines - log_before.lines,
                megabytes(log_after.bytes - log_before.bytes).c_str(),
                log_after.dropping_headers - log_before.dropping_headers);
    const auto store_after = size_of_tree(world.reader->store_dir());
    std::printf("  reader's store grew by %s\n",
                store_after >= store_before ? megabytes(store_after - store_before).c_str() : "nothing");
}

void stuffed(const Options& options, std::uint32_t stuffed)
{
    constexpr int requests = 5;
    std::printf("the Home feed, %d times, of a publisher of 20 posts whose index holds %u unsigned headers\n", requests,
                stuffed);
    World world(options);
    world.follow_stuffed_publisher(stuffed);

    const double cpu_before = world.reader->cpu_seconds();
    for (int request = 0; request < requests; ++request) {
        const LogCounts log_before = world.reader->log();
        const auto start = Clock::now();
        const auto reply = world.reader->request("get_following_feed");
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        // The lines of this request are written before its reply.
        const LogCounts& log_after = world.reader->log();
        std::printf("  request %d: %s in %.2f s, %zu log lines (%s), %zu of them dropping headers\n", request + 1,
                    reply ? megabytes(reply->size()).c_str() : "no reply", seconds, log_after.lines - log_before.lines,
                    megabytes(log_after.bytes - log_before.bytes).c_str(),
                    log_after.dropping_headers - log_before.dropping_headers);
    }
    std::printf("  reader's CPU for the %d requests: %.1f s\n", requests, world.reader->cpu_seconds() - cpu_before);
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    std::vector<std::pair<std::string, std::uint32_t>> scenarios;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) {
            std::fprintf(stderr,
                         "usage: %s [--delegate PATH] [--node PATH] [--address-space-limit GIB] "
                         "(names POSTS | junk STUFFED | stuffed STUFFED)...\n",
                         argv[0]);
            return 2;
        }
        const std::string value = argv[++i];
        if (arg == "--delegate")
            options.delegate_program = value;
        else if (arg == "--node")
            options.node_program = value;
        else if (arg == "--address-space-limit")
            options.address_space_gib = static_cast<unsigned>(std::stoul(value));
        else
            scenarios.emplace_back(arg, static_cast<std::uint32_t>(std::stoul(value)));
    }
    if (scenarios.empty()) {
        scenarios = {{"names", 300}, {"names", 1000}, {"junk", 0}, {"junk", 2000}, {"junk", 5000}, {"stuffed", 20000}};
    }
    std::printf("reader: %s%s\n", options.delegate_program.c_str(),
                options.address_space_gib
                    ? (", address space at most " + std::to_string(options.address_space_gib) + " GiB").c_str()
                    : "");
    try {
        for (const auto& [scenario, count] : scenarios) {
            if (scenario == "names")
                names(options, count);
            else if (scenario == "junk")
                junk(options, count);
            else if (scenario == "stuffed")
                stuffed(options, count);
            else
                throw std::runtime_error("no scenario " + scenario);
            std::fflush(stdout);
        }
    } catch (const std::exception& fault) {
        std::fprintf(stderr, "%s\n", fault.what());
        return 1;
    }
    return 0;
}
