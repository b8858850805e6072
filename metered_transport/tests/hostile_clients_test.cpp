// The two real programs as child processes under hostile local clients: what their sockets let
// a client make them hold is watched from outside, as the resident memory of the process, and
// as clients observe it (their connections closed, a fresh client still answered).
#include "hostile_clients.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace {

using namespace std::chrono_literals;

constexpr long mib_kib = 1024;

// The request service `service_with_post` has a node of its own, is unlocked and holds a post
// of 15 MiB, whose get_post reply is as long.
enum class Program { node, service, service_with_post };

constexpr std::size_t long_post_bytes = 15 << 20;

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

// The program under test, and the node it has when it has one.
struct Started {
    std::unique_ptr<hostile::Child> node;
    std::unique_ptr<hostile::Child> program;
};

Started start(Program program, rlim_t descriptor_limit)
{
    // A child cannot be moved: each is made in place.
    Started started;
    if (program == Program::node) {
        started.program.reset(new hostile::Child(hostile::start_node(FREENET_PROGRAM, descriptor_limit)));
    } else if (program == Program::service) {
        started.program.reset(new hostile::Child(hostile::start_delegate(KESTRUNE_DELEGATE_PROGRAM, descriptor_limit)));
    } else {
        started.node.reset(new hostile::Child(hostile::start_node(FREENET_PROGRAM)));
        EXPECT_TRUE(started.node->wait_until_listening());
        started.program.reset(
            new hostile::Child(hostile::start_delegate_with_node(KESTRUNE_DELEGATE_PROGRAM, started.node->port())));
        EXPECT_TRUE(started.program->wait_until_listening());
        EXPECT_EQ(hostile::publish_long_post(started.program->port(), long_post_bytes).fault, "");
    }
    return started;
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
    {"requests for a post of 15 MiB from clients that read nothing, once unfinished messages fill the budget, at the "
     "peak",
     Program::service_with_post, 0,
     [](const hostile::Child& service, hostile::Connections& clients) {
         const std::string request = hostile::get_post(hostile::first_post_id(service.port()));
         clients.open(service.port(), 10);
         clients.upgrade_all(hostile::service_path, 10s);
         clients.send_to_all(hostile::unfinished_message(3, 15 << 20), 60s);
         // Each reply takes the service about a second to make, and one that is not taken is
         // dropped after 25 s: more clients would add nothing held at once.
         hostile::Connections askers;
         askers.open(service.port(), 20);
         askers.upgrade_all(hostile::service_path, 10s);
         askers.send_to_all(hostile::client_frames(request, 15 << 20), 10s);
         askers.answered_within(120s);
     },
     // The budget of 256 MiB, the reply being made (a few copies of the post) and the sanitizer's
     // shadow; replies beyond the budget, held until written, would take up to 20 times 15 MiB
     // more.
     448 * mib_kib, true},
};

TEST(HostileClients, WhatTheyMakeAProgramHoldStaysBoundedAndAFreshClientIsAnswered)
{
    hostile::raise_descriptor_limit();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Started started = start(c.program, c.descriptor_limit);
        hostile::Child& child = *started.program;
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
