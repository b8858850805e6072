// Which addresses the node links to: loopback literals with a port, a few dozen at most.
#include "peer_policy.h"

#include <gtest/gtest.h>

namespace localnode {
namespace {

TEST(PeerPolicy, LinksOnlyToLoopbackAddressesAndAFewDozenPeers)
{
    // The first and fourth rows share one address and differ in the count alone, so a refusal in
    // the fourth can come from nothing but the limit: a node already at max_peer_links takes no
    // further peer.
    const struct {
        const char* address;
        std::size_t links;
        bool linked;
    } cases[] = {
        {"127.0.0.1:7509", 0, true},
        {"127.45.6.7:1", 31, true},
        {"[::1]:7509", 0, true},
        {"127.0.0.1:7509", max_peer_links, false},
        {"10.0.0.1:7509", 0, false},
        {"192.168.1.1:80", 0, false},
        {"0.0.0.0:7509", 0, false},
        {"[::ffff:127.0.0.1]:7509", 0, false},
        {"[2001:db8::1]:7509", 0, false},
        {"localhost:7509", 0, false},
        {"127.0.0.1", 0, false},
        {"127.0.0.1:", 0, false},
        {"127.0.0.1:0", 0, false},
        {"127.0.0.1:65536", 0, false},
        {"127.0.0.1:80x", 0, false},
        {"[::1]7509", 0, false},
        {"", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.address) + " with " + std::to_string(c.links) + " links");
        // refusal_of_peer gives a value that tests true when it refuses, hence the negation before
        // comparing with linked.
        EXPECT_EQ(!refusal_of_peer(c.address, c.links), c.linked);
    }
}

}  // namespace
}  // namespace localnode
