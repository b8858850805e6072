// A WebSocket server on 127.0.0.1 that plays a Freenet node from a script: every decoded
// request goes to the test's responder, which answers (or not) through the connection.
// Runs its own thread; the test thread may inspect and drive it at any time.
#pragma once

#include <freenet_api/messages.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace freenet_api::testing {

class ScriptedConnection {
public:
    virtual ~ScriptedConnection() = default;

    // Each call sends one WebSocket message (an answer is encoded whole, never chunked).
    virtual void send(const HostResult& answer) = 0;
    virtual void send_raw(Bytes message, bool text = false) = 0;
    virtual void send_ping(std::string payload) = 0;
    // Closes with a normal close frame.
    virtual void close() = 0;
    // Drops the TCP connection without a close frame.
    virtual void drop() = 0;

    // Thread-safe views of what arrived.
    virtual std::vector<std::string> pongs() const = 0;
    virtual bool closed_by_client() const = 0;
    // Whether the client's close frame carried a status code.
    virtual bool close_had_code() const = 0;
};

class ScriptedNode {
public:
    using Responder = std::function<void(ScriptedConnection&, const ClientRequest&)>;

    explicit ScriptedNode(Responder responder = {});
    ~ScriptedNode();
    ScriptedNode(const ScriptedNode&) = delete;
    ScriptedNode& operator=(const ScriptedNode&) = delete;

    std::uint16_t port() const;
    // ws://127.0.0.1:P/v1/contract/command?encodingProtocol=native
    std::string url() const;

    void set_responder(Responder responder);
    // The next `count` TCP connections are closed before the WebSocket handshake.
    void refuse_next(int count);

    // Thread-safe records of what clients sent.
    std::size_t connections() const;
    std::shared_ptr<ScriptedConnection> connection(std::size_t index) const;
    std::vector<ClientRequest> requests() const;
    // Every WebSocket message as received, before reassembly.
    std::vector<Bytes> raw_messages() const;

    // Polls `done` until it holds or the time is up.
    static bool wait_until(const std::function<bool()>& done,
                           std::chrono::milliseconds limit = std::chrono::seconds(10));

    struct Impl;

private:
    std::shared_ptr<Impl> m_impl;
};

}  // namespace freenet_api::testing
