/*
 * Sends requests to a Freenet node over one link and picks out the answer that belongs to each.
 * put_new, get_state, update_state and subscribe build a request and a match function and hand
 * both to exchange, which holds the request lock while attempt sends and reads, and while failed
 * attempts are repeated. next_update_notification and query_node_status take that lock themselves;
 * attempt, try_node_diagnostics and reconnect use the link without locking and need it held by
 * their caller. The health record has its own mutex, so it can be read while an operation waits
 * for the node.
 */
#include "freenet_bridge/freenet_bridge.h"

#include "log/log.h"
#include "os/os.h"

#include <async_support/completion.h>
#include <freenet_api/codec.h>
#include <freenet_api/error_text.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kestrune_delegate::freenet_bridge {

namespace asio = boost::asio;
using asio::awaitable;
using freenet_api::HostResponse;
using freenet_api::HostResult;
using kestrune::Error;
using kestrune::Result;

namespace {

const log::Logger logger{"kestrune_delegate::freenet_bridge"};

// Looks through two nested variants: the host response must hold a contract response, and that
// must hold a T. Null means either level held something else. The pointer points into `response`
// and must not outlive it.
template <class T>
const T* contract_response(const HostResponse& response)
{
    const auto* contract = std::get_if<freenet_api::ContractResponse>(&response);
    return contract ? std::get_if<T>(contract) : nullptr;
}

void log_unrelated(const char* op, const HostResponse& response)
{
    logger.debug(std::string("ignoring unrelated host response while awaiting ") + op,
                 {log::Field::text("other", freenet_api::describe(HostResult{response}))});
}

void log_other_contract(const char* kind, const char* op, const InstanceId& expected, const InstanceId& got)
{
    logger.debug(std::string("ignoring ") + kind + " for a different contract while awaiting " + op,
                 {log::Field::display("expected", freenet_keys::contract_id_text(expected)),
                  log::Field::display("got", freenet_keys::contract_id_text(got))});
}

// Suspends the coroutine without blocking its thread. The caller is not told how the wait ended.
awaitable<void> pause_for(std::chrono::milliseconds duration)
{
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(async_support::use_awaitable_with_error_code);
}

// Whole seconds, cut off and not rounded: 60000 ms gives "60", 1500 ms gives "1" and 500 ms gives
// "0".
std::string seconds_text(std::chrono::milliseconds duration)
{
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(duration).count());
}

awaitable<Result<std::unique_ptr<freenet_api::NodeLink>>> open_link(asio::any_io_executor executor, std::string url)
{
    auto link = co_await freenet_api::NodeLink::connect(std::move(executor), std::move(url));
    co_return link;
}

}  // namespace

std::string node_ws_url()
{
    auto value = os::utf8_env("KESTRUNE_FREENET_WS_URL");
    // A value of whitespace alone counts as unset, so "   " leads to the default node. Other
    // values are returned untrimmed.
    if (value && value->find_first_not_of(" \t\n\r\f\v") != std::string::npos) {
        logger.warn(
            "KESTRUNE_FREENET_WS_URL is set - connecting there instead of the default local node. Dev/test only.",
            {log::Field::text("url", *value)});
        return *value;
    }
    return default_node_url;
}

BridgeTiming timing_from_env()
{
    BridgeTiming timing;
    const char* name = "KESTRUNE_TEST_NODE_RETRY_PAUSE_MS";
    const auto pause = os::milliseconds_env(name, std::chrono::milliseconds(0), std::chrono::milliseconds(60000));
    // No text means the variable is not set; text without a value means it was set but not
    // accepted. "abc" therefore gets a warning and keeps the default pauses, while an unset
    // variable keeps them silently.
    if (!pause.text) return timing;
    if (!pause.value) {
        logger.warn(std::string(name) + " is not a number of milliseconds up to 60000 - ignoring it",
                    {log::Field::text("value", *pause.text)});
        return timing;
    }
    logger.warn(std::string(name) + " is set - pausing that long between Freenet node attempts. Test only.",
                {log::Field::number("ms", pause.value->count())});
    // Only the two pauses change; the attempt counts and the time limits keep their defaults. Zero
    // is accepted and makes attempts follow one another without a wait.
    timing.connect_pause = *pause.value;
    timing.retry_pause = *pause.value;
    return timing;
}

awaitable<Result<std::unique_ptr<FreenetBridge>>> FreenetBridge::connect_local(asio::any_io_executor executor,
                                                                               BridgeTiming timing)
{
    // Read once for all attempts, so an override is warned about once here and not up to 20 times.
    // reconnect reads it anew.
    const std::string url = node_ws_url();
    for (int attempt = 1;; ++attempt) {
        auto link = co_await open_link(executor, url);
        if (link) {
            if (attempt >= 2)
                logger.info("connected to Freenet node after retrying", {log::Field::number("attempt", attempt)});
            // The constructor is private, which std::make_unique cannot reach, hence the plain
            // new.
            co_return std::unique_ptr<FreenetBridge>(new FreenetBridge(executor, timing, std::move(link).value()));
        }
        // Checked before the pause, so the last failure returns at once. With the defaults, 20
        // attempts have 19 pauses between them: 28.5 s of waiting, plus the time the attempts
        // themselves take.
        if (attempt >= timing.connect_attempts) {
            co_return std::move(link).error().context("connecting to Freenet node at " + url + " (gave up after " +
                                                      std::to_string(timing.connect_attempts) + " attempts)");
        }
        logger.warn("Freenet node not reachable yet at " + url + ", retrying",
                    {log::Field::number("attempt", attempt), log::Field::error(link.error())});
        co_await pause_for(timing.connect_pause);
    }
}

// Returns a copy made under the health mutex. It does not take the request lock, so it answers
// even while an operation is waiting for the node.
OpHealth FreenetBridge::health() const
{
    std::lock_guard lock(m_health_mutex);
    return m_health;
}

void FreenetBridge::record_success()
{
    std::lock_guard lock(m_health_mutex);
    m_health.last_success = std::chrono::steady_clock::now();
    m_health.last_error.reset();
}

// Leaves last_success alone, so both fields can be set: the time of the last success and the error
// of a later failure. Only a success clears the error.
void FreenetBridge::record_failure(const Error& error)
{
    std::lock_guard lock(m_health_mutex);
    m_health.last_error = error.message();
}

// Replaces m_link, so the request lock must be held and no read of the old link may still be
// running. If no new link can be opened, the old one stays in place: m_link is never left null,
// and the next attempt goes out over the old link again.
awaitable<void> FreenetBridge::reconnect()
{
    auto link = co_await open_link(m_executor, node_ws_url());
    if (!link) {
        logger.debug("reconnect attempt failed - the caller's own retry backoff will try again",
                     {log::Field::error(link.error())});
        co_return;
    }
    logger.info("rebuilt the Freenet node connection after it appeared to have died");
    m_link = std::move(link).value();  // the old link is discarded
}

// One attempt: send, then read answers until the awaited one, a failure, or the time limit.
template <class T, class Match>
awaitable<Result<T>> FreenetBridge::attempt(const char* op, const freenet_api::ClientRequest& request, Match& match)
{
    // send consumes its request, and exchange passes the same one again on a retry, so each
    // attempt sends a copy.
    freenet_api::ClientRequest copy = request;
    auto sent = co_await m_link->send(std::move(copy));
    if (!sent) {
        // The outermost text keeps the cause's own, which is all a page or a log line shows.
        std::string sending = std::string("sending ") + op + " request: " + sent.error().message();
        co_return std::move(sent).error().context(std::move(sending));
    }
    // This loop has no limit of its own: unrelated responses can keep it going until the timer in
    // exchange cancels it. A failure from the node is taken as the answer without comparing
    // contracts, which relies on the request lock keeping requests from overlapping.
    for (;;) {
        HostResult answer = co_await m_link->receive();
        if (const auto* failure = std::get_if<freenet_api::ErrorKind>(&answer)) {
            co_return Error(std::string(op) + " failed: " + freenet_api::render_failure(*failure));
        }
        // An empty optional means the response was not the awaited one and reading goes on. A
        // filled one ends the attempt, whether it holds a value or an error.
        std::optional<Result<T>> outcome = match(std::get<HostResponse>(answer));
        if (outcome) co_return std::move(*outcome);
    }
}

// Repeats attempt until one succeeds or the attempts run out, holding the request lock throughout,
// pauses and reconnects included. With the defaults a silent node can hold it for 4 x 60 s plus 3
// x 1.5 s, or 244.5 s, plus the time spent reconnecting. `match` lives in this coroutine's frame
// because every attempt refers to it.
template <class T, class Match>
awaitable<Result<T>> FreenetBridge::exchange(const char* op, freenet_api::ClientRequest request, Match match,
                                             bool records_health)
{
    using namespace asio::experimental::awaitable_operators;
    auto guard = co_await m_request_lock.lock();
    // An abandoned wait for the lock sends nothing and leaves the health record as it was.
    if (!guard) co_return Error(std::string(op) + " abandoned while waiting for the node connection");
    for (int attempt_number = 1;; ++attempt_number) {
        asio::steady_timer limit(m_executor, m_timing.attempt_limit);
        // The first side to finish cancels the other. An attempt that returns an error has also
        // finished, so a failure ends the race at once and does not wait for the timer. Index 0 is
        // the attempt, index 1 the time limit.
        auto raced = co_await (attempt<T>(op, request, match) || limit.async_wait(asio::use_awaitable));
        Result<T> outcome = raced.index() == 0
                                ? std::move(std::get<0>(raced))
                                : Result<T>(Error(std::string(op) + " failed: the node gave no answer within " +
                                                  seconds_text(m_timing.attempt_limit) + "s"));
        if (outcome) {
            if (records_health) record_success();
            co_return outcome;
        }
        // Only the final failure reaches the health record; earlier ones are just logged. An
        // operation that fails twice and then succeeds is recorded as a success. The last failure
        // returns without a reconnect or a pause.
        if (attempt_number >= m_timing.operation_attempts) {
            if (records_health) record_failure(outcome.error());
            co_return outcome;
        }
        logger.warn(std::string(op) + " failed, retrying",
                    {log::Field::number("attempt", attempt_number), log::Field::error(outcome.error())});
        co_await reconnect();
        co_await pause_for(m_timing.retry_pause);
    }
}

awaitable<Result<ContractKey>> FreenetBridge::put_new(freenet_keys::SharedContractCode code, Bytes parameters,
                                                      Bytes state)
{
    // The key must be computed before `parameters` is moved into the request below. Its instance
    // id is also what tells the answer to this PUT from one for another contract.
    const ContractKey key = ContractKey::for_code(code->hash(), parameters);
    auto request = freenet_api::contract_request(freenet_api::PutRequest{
        freenet_api::ContractContainer{code->module(), code->hash(), std::move(parameters), key},
        std::move(state),
        {},
        /*subscribe=*/false,
        /*blocking_subscribe=*/false});
    auto match = [key](const HostResponse& response) -> std::optional<Result<ContractKey>> {
        if (const auto* put = contract_response<freenet_api::PutResponse>(response)) {
            if (put->key.instance_id == key.instance_id) return Result<ContractKey>(put->key);
            log_other_contract("PutResponse", "PUT", key.instance_id, put->key.instance_id);
            return std::nullopt;
        }
        log_unrelated("PUT", response);
        return std::nullopt;
    };
    auto outcome = co_await exchange<ContractKey>("PUT", std::move(request), match, /*records_health=*/true);
    co_return outcome;
}

awaitable<Result<std::optional<Bytes>>> FreenetBridge::get_state(InstanceId instance_id)
{
    auto request = freenet_api::contract_request(freenet_api::GetRequest{.key = instance_id});
    auto match = [instance_id](const HostResponse& response) -> std::optional<Result<std::optional<Bytes>>> {
        if (const auto* got = contract_response<freenet_api::GetResponse>(response)) {
            if (got->key.instance_id == instance_id)
                return Result<std::optional<Bytes>>(std::optional<Bytes>(got->state));
            log_other_contract("GetResponse", "GET", instance_id, got->key.instance_id);
            return std::nullopt;
        }
        // A missing contract is an answer, not a failure: the result is a success holding an empty
        // optional. It is therefore not retried, and it counts as a success in the health record.
        if (const auto* missing = contract_response<freenet_api::NotFound>(response)) {
            if (missing->instance_id == instance_id) return Result<std::optional<Bytes>>(std::optional<Bytes>());
            log_other_contract("NotFound", "GET", instance_id, missing->instance_id);
            return std::nullopt;
        }
        log_unrelated("GET", response);
        return std::nullopt;
    };
    auto outcome = co_await exchange<std::optional<Bytes>>("GET", std::move(request), match, /*records_health=*/true);
    co_return outcome;
}

awaitable<Result<void>> FreenetBridge::update_state(ContractKey key, Bytes state)
{
    auto request = freenet_api::contract_request(
        freenet_api::UpdateRequest{key, freenet_api::FullStateUpdate{std::move(state)}});
    // The bool only carries success through exchange; its value is dropped below, where just the
    // error matters.
    auto match = [key](const HostResponse& response) -> std::optional<Result<bool>> {
        if (const auto* updated = contract_response<freenet_api::UpdateResponse>(response)) {
            if (updated->key.instance_id == key.instance_id) return Result<bool>(true);
            log_other_contract("UpdateResponse", "UPDATE", key.instance_id, updated->key.instance_id);
            return std::nullopt;
        }
        log_unrelated("UPDATE", response);
        return std::nullopt;
    };
    auto outcome = co_await exchange<bool>("UPDATE", std::move(request), match, /*records_health=*/true);
    if (!outcome) co_return std::move(outcome).error();
    co_return Result<void>();
}

awaitable<Result<bool>> FreenetBridge::subscribe(InstanceId instance_id)
{
    auto request = freenet_api::contract_request(freenet_api::SubscribeRequest{instance_id, std::nullopt});
    // Both a response that declines the subscription and a missing contract give a successful
    // false, so neither is retried. An error means that no attempt got a usable answer.
    auto match = [instance_id](const HostResponse& response) -> std::optional<Result<bool>> {
        if (const auto* subscribed = contract_response<freenet_api::SubscribeResponse>(response)) {
            if (subscribed->key.instance_id == instance_id) return Result<bool>(subscribed->subscribed);
            log_other_contract("SubscribeResponse", "SUBSCRIBE", instance_id, subscribed->key.instance_id);
            return std::nullopt;
        }
        if (const auto* missing = contract_response<freenet_api::NotFound>(response)) {
            if (missing->instance_id == instance_id) return Result<bool>(false);
            log_other_contract("NotFound", "SUBSCRIBE", instance_id, missing->instance_id);
            return std::nullopt;
        }
        log_unrelated("SUBSCRIBE", response);
        return std::nullopt;
    };
    // The health record covers PUT, GET and UPDATE only, so a subscription neither clears an
    // earlier error nor sets one.
    auto outcome = co_await exchange<bool>("SUBSCRIBE", std::move(request), match, /*records_health=*/false);
    co_return outcome;
}

// Has no time limit and no retry: it ends with a notification, a failure or an abandoned wait. It
// holds the request lock all that time, so other requests and status queries on the same bridge
// wait behind it. The reading loops of the other operations log and skip notifications; they do
// not keep them for this one.
awaitable<Result<std::pair<ContractKey, freenet_api::UpdateData>>> FreenetBridge::next_update_notification()
{
    auto guard = co_await m_request_lock.lock();
    if (!guard) co_return Error("subscription connection failed while awaiting an update notification: wait abandoned");
    for (;;) {
        HostResult answer = co_await m_link->receive();
        if (const auto* failure = std::get_if<freenet_api::ErrorKind>(&answer)) {
            co_return Error("subscription connection failed while awaiting an update notification: " +
                            freenet_api::render_failure(*failure));
        }
        const auto& response = std::get<HostResponse>(answer);
        if (const auto* note = contract_response<freenet_api::UpdateNotification>(response)) {
            co_return std::make_pair(note->key, note->update);
        }
        logger.debug("ignoring non-notification host response on the subscription connection",
                     {log::Field::text("other", freenet_api::describe(answer))});
    }
}

awaitable<Result<freenet_api::NodeDiagnosticsResponse>> FreenetBridge::try_node_diagnostics()
{
    using namespace asio::experimental::awaitable_operators;
    using Diagnostics = Result<freenet_api::NodeDiagnosticsResponse>;
    // The coroutine reaches `this` through the lambda object, so the lambda has to outlive it.
    // Keeping it in a named local does that; calling a temporary lambda could leave the capture
    // dangling after the first suspension.
    auto query = [this]() -> awaitable<Diagnostics> {
        auto request = freenet_api::node_diagnostics_request();
        auto sent = co_await m_link->send(std::move(request));
        if (!sent) {
            std::string sending = "sending node diagnostics query: " + sent.error().message();
            co_return std::move(sent).error().context(std::move(sending));
        }
        for (;;) {
            HostResult answer = co_await m_link->receive();
            if (const auto* failure = std::get_if<freenet_api::ErrorKind>(&answer)) {
                co_return Error("node diagnostics query failed: " + freenet_api::render_failure(*failure));
            }
            const auto& response = std::get<HostResponse>(answer);
            // Diagnostics are a direct alternative of the host response, not nested in a contract
            // response, so contract_response does not apply here.
            if (const auto* diagnostics = std::get_if<freenet_api::NodeDiagnosticsResponse>(&response)) {
                co_return *diagnostics;
            }
            log_unrelated("node diagnostics", response);
        }
    };
    asio::steady_timer limit(m_executor, m_timing.diagnostics_limit);
    auto raced = co_await (query() || limit.async_wait(asio::use_awaitable));
    if (raced.index() == 0) co_return std::move(std::get<0>(raced));
    co_return Error("the local Freenet node did not answer a status query within " +
                    seconds_text(m_timing.diagnostics_limit) + "s");
}

awaitable<NodeStatus> FreenetBridge::query_node_status()
{
    NodeStatus status;
    {
        // The health record is copied in its own block so that the mutex is released before the
        // first co_await. Held across a suspension, it would block the operation that has the
        // request lock as soon as that one records its outcome. The values are therefore those
        // from before the wait for the lock. The age is in whole seconds: 90.7 s gives 90.
        std::lock_guard lock(m_health_mutex);
        if (m_health.last_success) {
            status.last_successful_operation_secs_ago = static_cast<std::uint64_t>(
                std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() -
                                                                 *m_health.last_success)
                    .count());
        }
        status.last_error = m_health.last_error;
    }
    auto guard = co_await m_request_lock.lock();
    if (!guard) {
        status.query_error = "status query abandoned while waiting for the node connection";
        co_return status;
    }
    auto result = co_await try_node_diagnostics();
    // One more try after a reconnect, made even if the reconnect failed and the old link is still
    // in place. With the default limit the two tries take at most about 10 s, plus the reconnect.
    // Neither touches the health record.
    if (!result) {
        co_await reconnect();
        result = co_await try_node_diagnostics();
    }
    if (!result) {
        status.query_error = result.error().message();
        co_return status;
    }
    if (result->node_info) status.node_peer_id = result->node_info->peer_id;
    if (result->network_info) {
        status.peer_count = static_cast<std::uint32_t>(result->network_info->active_connections);
    } else {
        // peer_count stays absent, which keeps "not reported" apart from a reported count of 0.
        // The peer id may still be set alongside this error.
        status.query_error = "the node answered but reported no network information";
    }
    co_return status;
}

}  // namespace kestrune_delegate::freenet_bridge
