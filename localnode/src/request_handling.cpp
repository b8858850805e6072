/*
 * Sends a decoded request down one of four paths by the type of its body: contract work, a node
 * query, a close, or nothing. Contract work is packed into a closure that owns its request and run
 * through the worker against the ContractEngine; the coroutine then resumes to log, subscribe,
 * answer and report the change, in that order. Only GET and SUBSCRIBE first wait for a fetch from
 * peers.
 */
#include "request_handling.h"

#include "log.h"

#include <freenet_api/codec.h>
#include <freenet_api/error_text.h>

namespace localnode {

using boost::asio::awaitable;
using freenet_api::ErrorKind;
using freenet_api::HostResult;
using freenet_keys::contract_id_text;

awaitable<bool> RequestHandling::handle(Session& session, freenet_api::ClientRequest request)
{
    if (auto* contract = std::get_if<freenet_api::ContractRequest>(&request.body)) {
        co_await handle_contract(session, std::move(*contract));
        co_return true;
    }
    if (auto* query = std::get_if<freenet_api::NodeQuery>(&request.body)) {
        if (auto* config = std::get_if<freenet_api::NodeDiagnosticsConfig>(query)) {
            freenet_api::NodeDiagnosticsConfig asked = *config;
            HostResult answer = co_await m_host.diagnostics(std::move(asked));
            co_await session.answer(std::move(answer));
        } else {
            HostResult refusal = ErrorKind::with_cause(ErrorKind::Tag::unhandled,
                                                       "this node answers no such node query");
            co_await session.answer(std::move(refusal));
        }
        co_return true;
    }
    if (auto* disconnect = std::get_if<freenet_api::DisconnectRequest>(&request.body)) {
        // close only sets the reason and closes the queue. Returning true lets the session's read
        // loop see that reason and wait while the writer sends what is queued; false would end the
        // session at once and cut that off.
        session.close(disconnect->cause.value_or(""));
        co_return true;
    }
    if (std::holds_alternative<freenet_api::CloseRequest>(request.body)) {
        session.close("");
        co_return true;
    }
    co_return true;  // authentication: nothing to check on a local node
}

awaitable<void> RequestHandling::handle_contract(Session& session, freenet_api::ContractRequest request)
{
    std::string what;
    EngineOutcome outcome;
    if (auto* put = std::get_if<freenet_api::PutRequest>(&request)) {
        // The text is made before the request moves into the closure, since the log line below
        // still needs it.
        what = "PUT " + contract_id_text(put->contract.key.instance_id);
        auto work = [r = std::move(*put)](ContractEngine& engine) { return engine.put(r); };
        outcome = co_await m_worker.run(std::move(work));
    } else if (auto* get = std::get_if<freenet_api::GetRequest>(&request)) {
        what = "GET " + contract_id_text(get->key);
        // Waited for before the engine runs, so that a contract stored from a peer is there when
        // the GET looks for it.
        co_await m_host.fetch_if_missing(get->key);
        auto work = [r = *get](ContractEngine& engine) { return engine.get(r); };
        outcome = co_await m_worker.run(std::move(work));
    } else if (auto* update = std::get_if<freenet_api::UpdateRequest>(&request)) {
        what = "UPDATE " + contract_id_text(update->key.instance_id);
        auto work = [r = std::move(*update)](ContractEngine& engine) { return engine.update(r); };
        outcome = co_await m_worker.run(std::move(work));
    } else {
        auto& subscribe = std::get<freenet_api::SubscribeRequest>(request);
        what = "SUBSCRIBE " + contract_id_text(subscribe.key);
        co_await m_host.fetch_if_missing(subscribe.key);
        auto work = [r = std::move(subscribe)](ContractEngine& engine) { return engine.subscribe(r); };
        outcome = co_await m_worker.run(std::move(work));
    }

    // A failure or a change is worth a line; an answer that changed nothing (a client's polls
    // come every few seconds) only when debugging.
    const HostResult& first = outcome.answers.front();
    // failure and first point into outcome.answers, so both are used before the answers are moved
    // out below.
    const auto* failure = std::get_if<ErrorKind>(&first);
    const LogLevel level = failure || outcome.changed ? LogLevel::info : LogLevel::debug;
    if (log_enabled(level)) {
        const std::string on = what + " on connection " + std::to_string(session.id());
        log_line(failure ? on + " failed: " + freenet_api::error_kind_text(*failure)
                         : on + ": " + freenet_api::describe(first),
                 level);
    }
    // Done before the answer, which may wait for room: a change made during that wait finds the
    // session already subscribed.
    if (outcome.subscribe) session.subscribe(outcome.subscribe->instance_id);
    co_await session.answer(std::move(outcome.answers));
    // Comes after the answer, so a client subscribed to what it changed has its answer queued
    // before the notification.
    if (outcome.changed) m_host.contract_changed(*outcome.changed, /*notify_subscribers=*/!outcome.created);
}

}  // namespace localnode
