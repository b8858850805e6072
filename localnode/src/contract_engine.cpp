/*
 * Carries out contract requests by combining the stored contracts with calls into contract code
 * through the runner. A new state, whether from put or from merge, passes check_valid before it is
 * written, and an unchanged one is not written at all. update builds on merge and then asks for a
 * summary, while subscribe may ask for a delta. Inside, failures travel as Results; put, get,
 * update and subscribe turn them into failure answers, whereas merge, summary_of and delta_for
 * hand them to the caller. The outcome also tells the caller what changed and what to subscribe.
 */
#include "contract_engine.h"

#include <freenet_api/codec.h>
#include <freenet_keys/contract_key.h>

namespace localnode {

using freenet_api::ContractErrorWithCause;
using freenet_api::ContractErrorWithId;
using freenet_api::ErrorKind;
using freenet_api::HostResult;
using kestrune::Error;
using kestrune::Result;
using Operation = ContractErrorWithCause::Operation;

namespace {

HostResult contract_failure(Operation operation, const ContractKey& key, std::string cause)
{
    return ErrorKind::from_request_error(ContractErrorWithCause{operation, key, std::move(cause)});
}

// Used by update alone; get and subscribe report an unknown contract with a NotFound answer
// instead.
HostResult missing_contract(const InstanceId& id)
{
    return ErrorKind::from_request_error(ContractErrorWithId{ContractErrorWithId::Reason::missing_contract, id});
}

// Leaves subscribe, changed and created at their defaults, so a method that fails late and returns
// this drops whatever it had already put into its own outcome.
EngineOutcome answer(HostResult result)
{
    EngineOutcome outcome;
    outcome.answers.push_back(std::move(result));
    return outcome;
}

// Fields that the given kind does not carry stay at their defaults, so the runner has to go by
// kind to tell a missing state from an empty one.
wasm_host::StateUpdate to_state_update(const freenet_api::UpdateData& data)
{
    using Kind = wasm_host::StateUpdate::Kind;
    wasm_host::StateUpdate update;
    std::visit(
        [&](const auto& u) {
            using T = std::decay_t<decltype(u)>;
            if constexpr (std::is_same_v<T, freenet_api::FullStateUpdate>) {
                update.kind = Kind::state;
                update.state = u.state;
            } else if constexpr (std::is_same_v<T, freenet_api::DeltaUpdate>) {
                update.kind = Kind::delta;
                update.delta = u.delta;
            } else if constexpr (std::is_same_v<T, freenet_api::StateAndDeltaUpdate>) {
                update.kind = Kind::state_and_delta;
                update.state = u.state;
                update.delta = u.delta;
            } else if constexpr (std::is_same_v<T, freenet_api::RelatedStateUpdate>) {
                update.kind = Kind::related_state;
                update.related_to = u.related;
                update.state = u.state;
            } else if constexpr (std::is_same_v<T, freenet_api::RelatedDeltaUpdate>) {
                update.kind = Kind::related_delta;
                update.related_to = u.related;
                update.delta = u.delta;
            } else {
                // This branch takes whatever type is left. An alternative added to UpdateData
                // needs its own branch above, or it lands here and compiles only if it has all
                // three fields.
                update.kind = Kind::related_state_and_delta;
                update.related_to = u.related;
                update.state = u.state;
                update.delta = u.delta;
            }
        },
        data);
    return update;
}

// A contract's answer as a value, its refusal as an error naming the cause.
template <typename T>
Result<T> accepted(Result<Answer<T>> called, const char* operation)
{
    // Two kinds of failure are told apart: an error in the Result means the call itself did not
    // succeed and gets the operation's name as context, while a ContractError inside the answer is
    // the contract's own refusal.
    if (!called) return std::move(called).error().context(std::string("running ") + operation);
    if (auto* refused = std::get_if<wasm_host::ContractError>(&*called)) return Error(wasm_host::describe(*refused));
    return std::get<T>(std::move(*called));
}

}  // namespace

// Succeeds only for the verdict valid. A failed call, a refusal, an invalid state and a request
// for related contracts all become errors, so callers need a single test before storing.
Result<void> ContractEngine::check_valid(const Bytes& code, const Bytes& parameters, const Bytes& state)
{
    auto validity = accepted(m_runner.validate_state(code, parameters, state), "validate_state");
    if (!validity) return std::move(validity).error();
    switch (validity->kind) {
    case wasm_host::Validity::Kind::valid: return {};
    case wasm_host::Validity::Kind::invalid: return Error("the contract found the state invalid");
    case wasm_host::Validity::Kind::requests_related:
        return Error("the contract asks for related contracts, which this node does not provide");
    }
    return Error("the contract gave an unknown validity");
}

// The outer Result tells of a store that could not be read, the inner optional of code that is not
// there. insert is given contract and code together, so a held contract without code is an error
// and not an ordinary absence.
Result<Bytes> ContractEngine::code_of(const StoredContract& contract) const
{
    auto code = m_store.code(contract.key.code_hash);
    if (!code) return std::move(code).error();
    if (!*code) return Error("the code of a held contract is missing from the store");
    return std::move(**code);
}

// Computes only; writing the result is left to put and merge. The comparison with the stored state
// comes before validation, so sending a state the contract already has costs one update_state call
// and neither a validation nor a write.
Result<std::optional<Bytes>> ContractEngine::merged_state(const StoredContract& contract, const Bytes& code,
                                                          std::vector<wasm_host::StateUpdate> updates)
{
    auto merged = accepted(m_runner.update_state(code, contract.parameters, contract.state, updates), "update_state");
    if (!merged) return std::move(merged).error();
    if (!merged->new_state || *merged->new_state == contract.state) return std::optional<Bytes>();
    auto valid = check_valid(code, contract.parameters, *merged->new_state);
    if (!valid) return std::move(valid).error().context("the merged state is not valid");
    return std::optional<Bytes>(std::move(*merged->new_state));
}

EngineOutcome ContractEngine::put(const freenet_api::PutRequest& request)
{
    const auto& container = request.contract;
    const ContractKey& key = container.key;
    // Both comparisons are needed: the first ties the code to the container's hash, the second
    // ties the key to that hash. code_of later looks the code up by the hash in the key.
    if (freenet_keys::blake3(container.code) != container.code_hash || key.code_hash != container.code_hash) {
        return answer(
            contract_failure(Operation::put, key, "the code hash is not the BLAKE3 hash of the contract code"));
    }
    // The id also covers the parameters, so the same code with parameters 07 and 08 makes two
    // contracts. Without this check a state could be stored under the id of a different contract.
    if (freenet_keys::instance_id_for(container.code_hash, container.parameters) != key.instance_id) {
        return answer(contract_failure(Operation::put, key,
                                       "the instance id is not the BLAKE3 hash of the code hash and the parameters"));
    }

    auto held = m_store.find(key.instance_id);
    if (!held) return answer(contract_failure(Operation::put, key, held.error().chain_text()));

    EngineOutcome outcome;
    if (*held) {
        // A PUT on a held contract does not overwrite it: the sent state goes to the contract as a
        // full state update, and the contract decides the result. The request's code can be used
        // without reading the store, because its hash and the id were checked above.
        StoredContract contract = std::move(**held);
        auto merged = merged_state(contract, container.code,
                                   {to_state_update(freenet_api::FullStateUpdate{request.state})});
        if (!merged) return answer(contract_failure(Operation::put, key, merged.error().chain_text()));
        // An empty result means the state stayed the same. The PUT still succeeds, but changed
        // stays unset.
        if (*merged) {
            contract.state = std::move(**merged);
            // The write comes before changed is filled, so the caller hears only of states that
            // are in the store.
            auto stored = m_store.set_state(key.instance_id, contract.state);
            if (!stored) return answer(contract_failure(Operation::put, key, stored.error().chain_text()));
            outcome.changed = std::move(contract);
        }
    } else {
        // A module loaded for a contract that is not kept would stay loaded for nothing.
        auto valid = check_valid(container.code, container.parameters, request.state);
        if (!valid) {
            m_runner.forget(container.code);
            return answer(contract_failure(Operation::put, key, valid.error().chain_text()));
        }
        StoredContract contract{key, container.parameters, request.state};
        auto stored = m_store.insert(contract, container.code);
        if (!stored) {
            m_runner.forget(container.code);
            return answer(contract_failure(Operation::put, key, stored.error().chain_text()));
        }
        outcome.changed = std::move(contract);
        outcome.created = true;
    }
    outcome.answers.push_back(freenet_api::contract_answer(freenet_api::PutResponse{key}));
    if (request.subscribe) outcome.subscribe = key;
    return outcome;
}

EngineOutcome ContractEngine::get(const freenet_api::GetRequest& request)
{
    auto held = m_store.find(request.key);
    // The request carries just the instance id, so the key in this failure has an empty code hash.
    if (!held) return answer(contract_failure(Operation::get, ContractKey{request.key, {}}, held.error().chain_text()));
    if (!*held) return answer(freenet_api::contract_answer(freenet_api::NotFound{request.key}));
    StoredContract& contract = **held;

    freenet_api::GetResponse response{contract.key, std::nullopt, contract.state};
    // The code is read from the store only when asked for, so a plain GET does not fail over
    // missing code.
    if (request.return_contract_code) {
        auto code = code_of(contract);
        if (!code) return answer(contract_failure(Operation::get, contract.key, code.error().chain_text()));
        response.contract = freenet_api::ContractContainer{std::move(*code), contract.key.code_hash,
                                                           contract.parameters, contract.key};
    }
    EngineOutcome outcome;
    outcome.answers.push_back(freenet_api::contract_answer(std::move(response)));
    if (request.subscribe) outcome.subscribe = contract.key;
    return outcome;
}

// Has three results: an error, an empty optional when the stored state stays as it is, and the
// contract with its new state once that is written. A contract that is not held must therefore be
// an error, since an empty optional would read as unchanged.
Result<std::optional<StoredContract>> ContractEngine::merge(const InstanceId& id, const freenet_api::UpdateData& data)
{
    auto held = m_store.find(id);
    if (!held) return std::move(held).error();
    if (!*held) return Error("missing contract: " + freenet_keys::contract_id_text(id));
    StoredContract contract = std::move(**held);
    auto code = code_of(contract);
    if (!code) return std::move(code).error();
    auto merged = merged_state(contract, *code, {to_state_update(data)});
    if (!merged) return std::move(merged).error();
    if (!*merged) return std::optional<StoredContract>();
    contract.state = std::move(**merged);
    auto stored = m_store.set_state(id, contract.state);
    if (!stored) return std::move(stored).error();
    return std::optional<StoredContract>(std::move(contract));
}

EngineOutcome ContractEngine::update(const freenet_api::UpdateRequest& request)
{
    const InstanceId& id = request.key.instance_id;
    // merge looks the contract up again, but this lookup is needed too: it gives a missing
    // contract its own answer, supplies the stored key for the replies, and keeps the current
    // state for the summary when nothing changes.
    auto held = m_store.find(id);
    if (!held) return answer(contract_failure(Operation::update, request.key, held.error().chain_text()));
    if (!*held) return answer(missing_contract(id));
    const ContractKey key = (*held)->key;

    auto changed = merge(id, request.data);
    if (!changed) return answer(contract_failure(Operation::update, key, changed.error().chain_text()));
    // Refers into changed or held without copying, so changed may be moved into the outcome only
    // after the summary has been made.
    const StoredContract& current = *changed ? **changed : **held;
    auto summary = summary_of(current);
    if (!summary) return answer(contract_failure(Operation::update, key, summary.error().chain_text()));

    EngineOutcome outcome;
    outcome.answers.push_back(freenet_api::contract_answer(freenet_api::UpdateResponse{key, std::move(*summary)}));
    outcome.changed = std::move(*changed);
    return outcome;
}

EngineOutcome ContractEngine::subscribe(const freenet_api::SubscribeRequest& request)
{
    auto held = m_store.find(request.key);
    if (!held) {
        return answer(contract_failure(Operation::subscribe, ContractKey{request.key, {}}, held.error().chain_text()));
    }
    if (!*held) return answer(freenet_api::contract_answer(freenet_api::NotFound{request.key}));
    const StoredContract& contract = **held;

    EngineOutcome outcome;
    // The response goes in before the notification, because answers are sent in order and the
    // asker should learn of the subscription before its first update.
    outcome.answers.push_back(freenet_api::contract_answer(freenet_api::SubscribeResponse{contract.key, true}));
    outcome.subscribe = contract.key;
    if (request.summary) {
        auto delta = delta_for(contract, *request.summary);
        // Returning a fresh outcome discards the response and the subscription prepared above, so
        // a failed delta leaves the connection unsubscribed.
        if (!delta) return answer(contract_failure(Operation::subscribe, contract.key, delta.error().chain_text()));
        outcome.answers.push_back(freenet_api::contract_answer(
            freenet_api::UpdateNotification{contract.key, freenet_api::DeltaUpdate{std::move(*delta)}}));
    }
    return outcome;
}

// Works on the state in the contract passed in and reads only the code from the store, so update
// can hand over the freshly merged contract.
Result<Bytes> ContractEngine::summary_of(const StoredContract& contract)
{
    auto code = code_of(contract);
    if (!code) return std::move(code).error();
    return accepted(m_runner.summarize_state(*code, contract.parameters, contract.state), "summarize_state");
}

// The summary describes what the other side has, the contract what this node has; the contract
// code works out the difference between them. A summary it cannot use comes back as an error.
Result<Bytes> ContractEngine::delta_for(const StoredContract& contract, const Bytes& summary)
{
    auto code = code_of(contract);
    if (!code) return std::move(code).error();
    return accepted(m_runner.get_state_delta(*code, contract.parameters, contract.state, summary), "get_state_delta");
}

}  // namespace localnode
