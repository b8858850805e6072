// What hostile local clients cost the two programs in their opening handshakes and in replies
// they never read: starts the stand-in node `freenet` and the request service
// `kestrune-delegate` afresh for each case, as child processes, and prints the growth of their
// resident memory (from /proc) or what a fresh client observes.
//
// - 1000 connections to the node each send an opening request announcing a body of 1 MB, and
//   the body;
// - 1000 idle connections to the request service (and to the node), each program under a
//   descriptor limit of 1024: is a fresh client's opening request answered, within 10 s and
//   within 40 s?
// - 12 connections to the request service each send lock_status with an id of 60 MB (which
//   the reply echoes) and read nothing;
// - the request service, unlocked and holding a post of 15 MiB (its node a child of its own):
//   40 connections each ask for the post and read nothing; then, once 10 connections' unfinished
//   messages of 45 MiB fill its budget, 20 more do.
//
// Runs for about five minutes.
//
//     cmake --build --preset release --target transport_load freenet kestrune-delegate
//     build/release/bin/transport_load [path/to/freenet path/to/kestrune-delegate]
#include "hostile_clients.h"

#include <cstdio>
#include <string>

namespace {

using namespace std::chrono_literals;
using hostile::mib;

// Samples the resident memory over `span`: the most it reached.
long most_resident_over(pid_t pid, std::chrono::milliseconds span)
{
    long most = hostile::resident_kib(pid);
    for (const auto end = hostile::Clock::now() + span; hostile::Clock::now() < end;) {
        std::this_thread::sleep_for(50ms);
        most = std::max(most, hostile::resident_kib(pid));
    }
    return most;
}

void handshake_bodies(const std::string& node_program)
{
    constexpr std::size_t connections = 1000;
    constexpr std::size_t body_bytes = 1'000'000;
    hostile::Child node = hostile::start_node(node_program);
    if (!node.wait_until_listening()) return;
    const long before = hostile::resident_kib(node.pid());
    hostile::Connections clients;
    const std::size_t opened = clients.open(node.port(), connections);
    const std::string sent = hostile::upgrade_request(hostile::node_path, body_bytes) + std::string(body_bytes, 'b');
    const std::size_t closed = clients.send_to_all(sent, 20s);
    const long held = hostile::settled_kib(node.pid());
    std::printf(
        "node, %zu opening requests with a body of 1 MB: %.1f MiB before, %.1f MiB once settled: grew by %.1f MiB "
        "(peak %.1f MiB); %zu connection(s) closed by the node while sending\n",
        opened, mib(before), mib(held), mib(held - before), mib(hostile::status_kib(node.pid(), "VmHWM")), closed);
}

void idle_handshakes(const char* name, hostile::Child child, const char* path)
{
    constexpr std::size_t connections = 1000;
    if (!child.wait_until_listening()) return;
    hostile::Connections idle;
    const std::size_t opened = idle.open(child.port(), connections);
    std::this_thread::sleep_for(500ms);
    const auto start = hostile::Clock::now();
    const std::string within_10 = hostile::fresh_upgrade_status(child.port(), path, 10s);
    std::string within_40 = within_10;
    if (within_40.empty()) within_40 = hostile::fresh_upgrade_status(child.port(), path, 30s);
    const double seconds = std::chrono::duration<double>(hostile::Clock::now() - start).count();
    std::printf(
        "%s under a limit of 1024 descriptors, %zu idle connections: a fresh client's opening request %s within "
        "10 s, %s within 40 s (%.1f s); %zu of the idle connections closed by then\n",
        name, opened, within_10.empty() ? "NOT answered" : "answered", within_40.empty() ? "NOT answered" : "answered",
        seconds, idle.closed_within(0ms));
}

// What clients that send `message` on `connections` connections and read nothing make the
// request service hold: before, at most while they wait (`span`) and once they were closed.
struct Unread {
    std::size_t upgraded = 0;
    std::size_t closed_sending = 0;
    std::size_t closed_later = 0;  // by 40 s after
    long before = 0;
    long most = 0;
    long after = 0;
    long peak = 0;  // VmHWM
};

Unread unread(const hostile::Child& service, std::size_t connections, const std::string& message,
              std::chrono::milliseconds span)
{
    Unread seen;
    seen.before = hostile::resident_kib(service.pid());
    hostile::restart_peak(service.pid());
    hostile::Connections clients;
    clients.open(service.port(), connections);
    seen.upgraded = clients.upgrade_all(hostile::service_path, 10s);
    seen.closed_sending = clients.send_to_all(message, 60s);
    seen.most = most_resident_over(service.pid(), span);
    seen.closed_later = clients.closed_within(40s);
    seen.after = most_resident_over(service.pid(), 1s);
    seen.peak = hostile::status_kib(service.pid(), "VmHWM");
    return seen;
}

void print(const char* what, std::size_t connections, const Unread& seen)
{
    std::printf(
        "request service, %zu connections (%zu upgraded) %s and reading nothing: %.1f MiB before, at most %.1f MiB "
        "after sending: grew by %.1f MiB (peak %.1f MiB, grown by %.1f MiB); %zu connection(s) closed while sending, "
        "%zu in all by 40 s after; then %.1f MiB (grown by %.1f MiB)\n",
        connections, seen.upgraded, what, mib(seen.before), mib(seen.most), mib(seen.most - seen.before),
        mib(seen.peak), mib(seen.peak - seen.before), seen.closed_sending, seen.closed_later, mib(seen.after),
        mib(seen.after - seen.before));
}

void unread_replies(const std::string& delegate_program)
{
    constexpr std::size_t connections = 12;
    constexpr std::size_t id_bytes = 60'000'000;
    hostile::Child service = hostile::start_delegate(delegate_program);
    if (!service.wait_until_listening()) return;
    const std::string message = hostile::client_frames(hostile::lock_status_with_id(id_bytes), 15 << 20);
    print("sending lock_status with a 60 MB id", connections, unread(service, connections, message, 5s));
}

void unread_long_replies(const std::string& node_program, const std::string& delegate_program)
{
    constexpr std::size_t connections = 40;
    hostile::Child node = hostile::start_node(node_program);
    if (!node.wait_until_listening()) return;
    hostile::Child service = hostile::start_delegate_with_node(delegate_program, node.port());
    if (!service.wait_until_listening()) return;
    const hostile::Published post = hostile::publish_long_post(service.port(), 15 << 20);
    if (!post.fault.empty()) {
        std::printf("request service with a long post: not set up (%s)\n", post.fault.c_str());
        return;
    }
    const std::string message = hostile::client_frames(hostile::get_post(post.post_id), 15 << 20);
    print("asking for a post of 15 MiB", connections, unread(service, connections, message, 10s));

    // Once unfinished messages fill the budget, a reply has no room left on it.
    constexpr std::size_t fillers = 10;
    constexpr std::size_t askers = 20;
    const long before = hostile::resident_kib(service.pid());
    hostile::restart_peak(service.pid());
    hostile::Connections filling;
    filling.open(service.port(), fillers);
    filling.upgrade_all(hostile::service_path, 10s);
    const std::size_t fillers_closed = filling.send_to_all(hostile::unfinished_message(3, 15 << 20), 60s);
    const long filled = hostile::resident_kib(service.pid());
    hostile::Connections asking;
    asking.open(service.port(), askers);
    const std::size_t upgraded = asking.upgrade_all(hostile::service_path, 10s);
    asking.send_to_all(message, 10s);
    const auto start = hostile::Clock::now();
    const std::size_t answered = asking.answered_within(120s);
    const double seconds = std::chrono::duration<double>(hostile::Clock::now() - start).count();
    const long peak = hostile::status_kib(service.pid(), "VmHWM");
    std::printf(
        "request service, %zu connections sending unfinished messages of 45 MiB (%zu closed while sending), then "
        "%zu connections (%zu upgraded) asking for a post of 15 MiB and reading nothing: %.1f MiB before, %.1f MiB "
        "once the messages were sent, peak %.1f MiB (grown by %.1f MiB); %zu of the askers answered or closed "
        "after %.1f s\n",
        fillers, fillers_closed, askers, upgraded, mib(before), mib(filled), mib(peak), mib(peak - before), answered,
        seconds);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 1 && argc != 3) {
        std::fprintf(stderr, "usage: %s [path/to/freenet path/to/kestrune-delegate]\n", argv[0]);
        return 2;
    }
    const std::string node_program = argc == 3 ? argv[1] : FREENET_PROGRAM;
    const std::string delegate_program = argc == 3 ? argv[2] : KESTRUNE_DELEGATE_PROGRAM;
    hostile::raise_descriptor_limit();
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    handshake_bodies(node_program);
    idle_handshakes("request service", hostile::start_delegate(delegate_program, 1024), hostile::service_path);
    idle_handshakes("node", hostile::start_node(node_program, 1024), hostile::node_path);
    unread_replies(delegate_program);
    unread_long_replies(node_program, delegate_program);
    return 0;
}
