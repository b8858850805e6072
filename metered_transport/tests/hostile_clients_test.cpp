// The two real programs as child processes under hostile local clients: what their sockets let
// a client make them hold is watched from outside, as the resident memory of the process, and
// as clients observe it (their connections closed, a fresh client still answered).
#include "hostile_clients.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace std::chrono_literals;

constexpr long mib_kib = 1024;

enum class Program { node, service };

struct HostileCase {
    const char* name;
    Program program;
    rlim_t descriptor_limit;  // 0: the test's own
    // Opens its connections in `clients` and does its worst; they stay open while the program
    // is watched.
    std::function<void(const hostile::Child&, hostile::Connections& clients)> attack;
    long most_growth_kib;  // what the program may have grown by, once settled, while the clients hold on
    // Whether the growth is measured to the most the program's resident memory ever reached
    // (VmHWM) instead of to what it holds once settled: for what is held only for a moment.
    bool peak = false;
};

hostile::Child start(Program program, rlim_t descriptor_limit)
{
    return program == Program::node ? hostile::start_node(FREENET_PROGRAM, descriptor_limit)
                                    : hostile::start_delegate(KESTRUNE_DELEGATE_PROGRAM, descriptor_limit);
}

const char* path_of(Program program) { return program == Program::node ? hostile::node_path : hostile::service_path; }

const HostileCase cases[] = {
    {"opening requests that announce a body of 1 MB and send it", Program::node, 0,
     [](const hostile::Child& node, hostile::Connections& clients) {
         constexpr std::size_t body_bytes = 1'000'000;
         clients.open(node.port(), 300);
         clients.send_to_all(hostile::upgrade_request(hostile::node_path, body_bytes) + std::string(body_bytes, 'b'),
                             20s);
     },
     64 * mib_kib},
    {"idle connections that never send their opening request, under a low descriptor limit", Program::service, 256,
     [](const hostile::Child& service, hostile::Connections& clients) { clients.open(service.port(), 400); },
     64 * mib_kib},
    {"idle connections to the node under a low descriptor limit", Program::node, 256,
     [](const hostile::Child& node, hostile::Connections& clients) { clients.open(node.port(), 400); }, 64 * mib_kib},
    {"requests carrying a 12 MB id from clients that read nothing", Program::service, 0,
     [](const hostile::Child& service, hostile::Connections& clients) {
         clients.open(service.port(), 4);
         clients.upgrade_all(hostile::service_path, 10s);
         clients.send_to_all(hostile::client_frames(hostile::lock_status_with_id(12'000'000), 15 << 20), 60s);
         std::this_thread::sleep_for(40s);
     },
     // Such an id is refused with a short reply that echoes none of it, so nothing of its size
     // waits to be written; the budget of 256 MiB bounds the messages while they are read.
     256 * mib_kib},
    {"unfinished messages of 45 MiB from many clients", Program::service, 0,
     [](const hostile::Child& service, hostile::Connections& clients) {
         clients.open(service.port(), 10);
         clients.upgrade_all(hostile::service_path, 10s);
         clients.send_to_all(hostile::unfinished_message(3, 15 << 20), 60s);
     },
     // The budget of 256 MiB and a little.
     320 * mib_kib},
    {"requests carrying a 60 MB id from many clients that read nothing, at the peak", Program::service, 0,
     [](const hostile::Child& service, hostile::Connections& clients) {
         clients.open(service.port(), 12);
         clients.upgrade_all(hostile::service_path, 10s);
         clients.send_to_all(hostile::client_frames(hostile::lock_status_with_id(60'000'000), 15 << 20), 60s);
         std::this_thread::sleep_for(5s);
     },
     // The budget of 256 MiB and a little: what reading a request takes is held on it beside the
     // request's bytes. The little includes the shadow that a build with AddressSanitizer keeps
     // of what is allocated (an eighth of it).
     352 * mib_kib, true},
};

TEST(HostileClients, WhatTheyMakeAProgramHoldStaysBoundedAndAFreshClientIsAnswered)
{
    hostile::raise_descriptor_limit();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hostile::Child child = start(c.program, c.descriptor_limit);
        ASSERT_TRUE(child.wait_until_listening());
        ASSERT_EQ(hostile::fresh_upgrade_status(child.port(), path_of(c.program), 30s),
                  "HTTP/1.1 101 Switching Protocols");
        const long before = hostile::resident_kib(child.pid());
        if (c.peak) hostile::restart_peak(child.pid());
        hostile::Connections clients;
        c.attack(child, clients);
        const long held = c.peak ? hostile::status_kib(child.pid(), "VmHWM") : hostile::settled_kib(child.pid());
        EXPECT_LE(held - before, c.most_growth_kib)
            << "grew from " << hostile::mib(before) << " MiB to " << hostile::mib(held) << " MiB";
        EXPECT_EQ(hostile::fresh_upgrade_status(child.port(), path_of(c.program), 20s),
                  "HTTP/1.1 101 Switching Protocols");
        EXPECT_TRUE(child.running());
    }
}

}  // namespace
