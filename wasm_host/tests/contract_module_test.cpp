/*
 * Loads contract modules written as text or raw bytes and checks what loading refuses, what calls
 * answer and how misbehaving code is stopped. The parameterised tests run twice, interpreted and
 * compiled by the host, and expect the same answers from both, down to the error texts. They use a
 * mirror module that hands its input back or misbehaves as its parameters tell. Compiled modules
 * go through one CompiledModules shared by the whole process, and the loader waits for it to be
 * idle before a test makes its calls. The remaining tests compare both ways, need compiled code
 * alone, or look at loading.
 */
#include <wasm_host/contract_module.h>

#include <gtest/gtest.h>

#include "scratch_directory.h"
#include "wat.h"

#include <atomic>
#include <ctime>
#include <filesystem>
#include <numeric>
#include <thread>

namespace wasm_host {
namespace {

using testing::hex;
using testing::wat_to_wasm;

std::string mirror_text() { return testing::read_text_file(MIRROR_WAT); }

// Each module runs both ways: interpreted, and compiled by the host in the background.
enum class Way { interpreted, compiled };

const std::filesystem::path& scratch()
{
    static testing::ScratchDirectory directory("wasm_host_tests");
    return directory.path;
}

CompiledModules& compiled_here()
{
    // The call of scratch() completes that function's static before this one, so at exit this
    // object is destroyed first, while the directory object it depends on still exists.
    static CompiledModules compiled({.built_in = {}, .cache_dir = scratch() / "compiled"});
    return compiled;
}

// Takes any module text, not just the mirror's. For the compiled way it returns after the compile
// is over, so that all calls of the test run compiled code.
ContractModule load_mirror(Way way, const std::string& text = mirror_text(), const Limits& limits = {})
{
    CompiledModules* compiled = way == Way::compiled ? &compiled_here() : nullptr;
    auto module = ContractModule::load(wat_to_wasm(text), limits, compiled);
    // ASSERT_TRUE works only in functions that return void, so failures are recorded with
    // ADD_FAILURE here.
    if (!module) ADD_FAILURE() << module.error().chain_text();
    if (compiled) {
        compiled->wait_until_idle();
        // A module that stayed interpreted would give the same right answers and the test would
        // pass without touching compiled code, so this counts as a failure.
        if (!module->runs_compiled()) ADD_FAILURE() << "not compiled: " << compiled->last_failure();
    }
    return std::move(module).value();
}

// Supplies the way from the test's parameter, so that a test body names just the module and its
// limits.
class ContractModuleBothWays : public ::testing::TestWithParam<Way> {
protected:
    ContractModule load_mirror(const std::string& text = mirror_text(), const Limits& limits = {})
    {
        // The qualified name is needed: inside the class, load_mirror alone would find this member
        // and not the function that takes a way.
        return wasm_host::load_mirror(GetParam(), text, limits);
    }
};

// The names returned here end the test names, in place of the numbers 0 and 1.
INSTANTIATE_TEST_SUITE_P(, ContractModuleBothWays, ::testing::Values(Way::interpreted, Way::compiled),
                         [](const ::testing::TestParamInfo<Way>& info) {
                             return info.param == Way::compiled ? "Compiled" : "Interpreted";
                         });

Bytes counting_bytes(size_t size)
{
    Bytes bytes(size);
    // i * 7 alone repeats every 256 bytes; i / 251 shifts the pattern slowly. Byte 0 is 0, byte
    // 256 is 1 and byte 65536 is 5, so pieces that are swapped, repeated or misplaced by a whole
    // buffer change the result.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return bytes;
}

TEST_P(ContractModuleBothWays, DeliversInputsWholeWhateverTheirSize)
{
    ContractModule mirror = load_mirror();
    // Around the first buffer's room (64 KiB less the length), and inputs of many pieces.
    for (size_t size : {0u, 1u, 65531u, 65532u, 65533u, 65536u, 200'000u, 1'000'000u}) {
        // A state of 65532 bytes fills the first buffer exactly, as 65536 less 4 for the length;
        // 65533 is the first size to need another delivery, and 1,000,000 takes some sixteen
        // buffers.
        Bytes state = counting_bytes(size);
        // The parameters differ from the state, so an answer built from the wrong input would
        // show.
        auto summary = mirror.summarize_state(Bytes{1, 2, 3}, state);
        ASSERT_TRUE(summary) << size << ": " << summary.error().chain_text();
        EXPECT_EQ(std::get<Bytes>(*summary), state) << "input of " << size << " bytes";
    }
}

TEST_P(ContractModuleBothWays, StopsDeliveringWhenTheBytesRunOut)
{
    ContractModule mirror = load_mirror();
    const Bytes state = counting_bytes(70'000);
    const ByteView inputs[] = {{}, state};
    // The module is told to expect 100,000 bytes where 70,000 exist. When it asks for the missing
    // 30,000 it must learn that nothing is left, and neither wait nor read on past the end.
    const uint32_t announced[] = {0, 100'000};
    auto raw = mirror.call_announcing(Operation::summarize_state, inputs, announced);
    ASSERT_TRUE(raw) << raw.error().chain_text();
    // call_announcing hands over the raw result, so the test decodes its data itself. The expected
    // answer is the 70,000 bytes that were there.
    EXPECT_EQ(std::get<Bytes>(*decode_bytes_result(raw->data)), state);
}

TEST_P(ContractModuleBothWays, PassesTheIdOnlyWhenTheModuleTakesOne)
{
    std::string text = mirror_text();
    std::string exported = "(export \"__frnt_set_id\")";
    // Takes away only the export clause; the function stays in the module. If the text did not
    // contain the clause, replace would throw, so the test cannot pass on an unchanged module.
    text.replace(text.find(exported), exported.size(), "");
    ContractModule without_set_id = load_mirror(text);
    // Larger than the first buffer, so the input still has to arrive in several pieces when no id
    // is set.
    Bytes state = counting_bytes(150'000);
    auto summary = without_set_id.summarize_state({}, state);
    ASSERT_TRUE(summary) << summary.error().chain_text();
    EXPECT_EQ(std::get<Bytes>(*summary), state);
}

TEST_P(ContractModuleBothWays, DecodesTheAnswerOfTheFittingKind)
{
    ContractModule mirror = load_mirror();
    // The mirror answers update_state with the bytes of its update list as result data.
    Bytes new_state = hex("00000000 01 0200000000000000 abcd 0000000000000000");
    auto update = mirror.update_state({}, {}, new_state);
    ASSERT_TRUE(update) << update.error().chain_text();
    EXPECT_EQ(std::get<UpdateAnswer>(*update).new_state, (Bytes{0xAB, 0xCD}));

    // The leading 1 marks an error in place of an answer, and the second number chooses its kind.
    // Such a refusal is a successful call: the Result holds a value, and that value is a
    // ContractError.
    auto refused = mirror.update_state({}, {}, hex("01000000 01000000"));
    ASSERT_TRUE(refused);
    EXPECT_EQ(std::get<ContractError>(*refused).kind, ContractError::Kind::invalid_update);

    auto valid = mirror.validate_state({}, {}, hex("0000000000000000"));
    ASSERT_TRUE(valid);
    EXPECT_EQ(std::get<Validity>(*valid).kind, Validity::Kind::valid);

    // The mirror's delta takes the kind of its result from the parameters, here 4, the one that
    // fits. The data is a success mark, the length 1 and the byte 77.
    auto delta = mirror.get_state_delta(hex("04000000"), {}, hex("00000000 0100000000000000 77"));
    ASSERT_TRUE(delta) << delta.error().chain_text();
    EXPECT_EQ(std::get<Bytes>(*delta), Bytes{0x77});
}

TEST_P(ContractModuleBothWays, RefusesResultsOfAKindThatDoesNotFitTheOperation)
{
    ContractModule mirror = load_mirror();
    const Bytes failure = hex("01000000 00000000 0400000000000000 626f6f6d");  // deserialization "boom"
    // The mirror's delta answers with the kind its parameters name.
    for (uint32_t kind : {0u, 1u, 2u, 3u, 5u, 0xFFFFFFFFu}) {
        // The kind goes in with its lowest byte first, so 5 becomes 05 00 00 00. The fitting kind
        // 4 is left out of the loop, and 0xFFFFFFFF checks that the message prints the number
        // unsigned.
        Bytes parameters = {uint8_t(kind), uint8_t(kind >> 8), uint8_t(kind >> 16), uint8_t(kind >> 24)};
        auto delta = mirror.get_state_delta(parameters, {}, failure);
        ASSERT_FALSE(delta) << kind;
        // The data is still read as an error when the kind is wrong, so that the contract's own
        // report, "boom", reaches the message.
        EXPECT_EQ(delta.error().message(), "the contract's get_state_delta answered a result of kind " +
                                               std::to_string(kind) +
                                               " instead of 4, reporting: deserialization error: boom");
    }
    const Bytes kind_zero = hex("00000000");
    const ByteView inputs[] = {kind_zero, {}, failure};
    // The plain call passes on kind and data as they came. It is the typed get_state_delta that
    // compares the kind, so a kind of 0 is no error here.
    auto raw = mirror.call(Operation::get_state_delta, inputs);
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->kind, 0u);
    EXPECT_EQ(raw->data, failure);
}

TEST_P(ContractModuleBothWays, RefusesResultDataThatDoesNotDecode)
{
    ContractModule mirror = load_mirror();
    // After the 01 a length of eight bytes should follow, but the data ends after one, so decoding
    // has to stop there.
    auto update = mirror.update_state({}, {}, hex("00000000 01 ff"));
    ASSERT_FALSE(update);
    EXPECT_EQ(update.error().message(), "decoding the result of update_state");
}

TEST_P(ContractModuleBothWays, StopsModulesThatMisbehave)
{
    // Small bounds, so that the endless cases end soon. The 8 MiB are the 8388608 bytes that the
    // message for mode 2 names.
    Limits limits;
    limits.instruction_budget = 20'000'000;
    limits.memory_bytes = 8 << 20;
    ContractModule mirror = load_mirror(mirror_text(), limits);
    // The first byte of the parameters chooses how the mirror misbehaves. The expected texts tell
    // apart the budget, traps, an exhausted call stack and a broken call protocol.
    struct Case {
        uint8_t mode;
        std::string message;
    } cases[] = {
        {1, "the contract's validate_state failed: it ran past its budget of 20000000 instructions"},
        {9, "the contract's validate_state failed: it ran past its budget of 20000000 instructions"},
        {2,
         "the contract's validate_state failed: it trapped: unreachable executed "
         "(its memory had reached the limit of 8388608 bytes)"},
        {3, "the contract's validate_state failed: it trapped: call stack exhausted"},
        {4, "the contract broke the call protocol: its result record lies outside its memory"},
        {5, "the contract broke the call protocol: its result data lies outside its memory"},
        {6, "the contract's validate_state failed: it trapped: the module asked for input with the id "},
    };
    Bytes large_state = counting_bytes(100'000);
    // Each is stopped within its bounds: in processor time, which a loaded machine does not
    // stretch as it stretches the wall clock (a call that no bound stopped would run on).
    const auto processor_seconds = [] { return double(std::clock()) / CLOCKS_PER_SEC; };
    for (const Case& c : cases) {
        const double started = processor_seconds();
        auto answer = mirror.validate_state(Bytes{c.mode}, large_state, {});
        ASSERT_FALSE(answer) << int(c.mode);
        // Compares only as much as the expected text holds, because the message for mode 6 goes on
        // with an id that is not fixed.
        EXPECT_EQ(answer.error().message().substr(0, c.message.size()), c.message) << int(c.mode);
        EXPECT_LT(processor_seconds() - started, 30.0) << int(c.mode);
    }
    // A failed call leaves nothing behind for the next one.
    auto valid = mirror.validate_state({}, {}, hex("0000000000000000"));
    ASSERT_TRUE(valid) << valid.error().chain_text();
}

TEST_P(ContractModuleBothWays, ChargesTheInstructionsThatRun)
{
    // Each further pass of the loop runs ten instructions; the two hundred that never run
    // beside them are not charged, nor is more than half as much again for the ten.
    ContractModule mirror = load_mirror();
    auto charged_for = [&](uint32_t passes) -> uint64_t {
        // Mode 8, then the number of passes with its lowest byte first: 200,000 is 0x030D40 and
        // goes in as 40 0D 03 00.
        const Bytes parameters = {8, uint8_t(passes), uint8_t(passes >> 8), uint8_t(passes >> 16),
                                  uint8_t(passes >> 24)};
        const Bytes no_related = hex("0000000000000000");
        const ByteView inputs[] = {parameters, {}, no_related};
        auto raw = mirror.call(Operation::validate_state, inputs);
        if (!raw) ADD_FAILURE() << raw.error().chain_text();
        // ADD_FAILURE does not leave the lambda, so a failed call has to give some number; the
        // test has failed already.
        return raw ? raw->instructions_charged : 0;
    };
    // Taking the difference of two runs removes what both are charged alike, such as the delivery
    // of their inputs. If a pass cost 12 and the rest S, this would be (S + 2,400,000 - S -
    // 1,200,000) / 100,000 = 12.
    const uint64_t per_pass = (charged_for(200'000) - charged_for(100'000)) / 100'000;
    EXPECT_GE(per_pass, 10u);
    EXPECT_LE(per_pass, 15u);
}

TEST_P(ContractModuleBothWays, ChecksTheNumberOfInputs)
{
    ContractModule mirror = load_mirror();
    // Two inputs would do for summarize_state, but update_state takes three, and the message gives
    // both numbers.
    const ByteView two[] = {{}, {}};
    auto raw = mirror.call(Operation::update_state, two);
    ASSERT_FALSE(raw);
    EXPECT_EQ(raw.error().message(), "update_state takes 3 inputs, not 2");
}

// The result of the mirror's validate_state nesting `depth` calls.
kestrune::Result<Answer<Validity>> nest_calls(const ContractModule& mirror, uint32_t depth)
{
    // Mode 7 nests calls as deep as the four bytes after it say, lowest byte first. The Result
    // holds a value when the nesting completes and an error when it traps.
    Bytes parameters = {7, uint8_t(depth), uint8_t(depth >> 8), uint8_t(depth >> 16), uint8_t(depth >> 24)};
    return mirror.validate_state(parameters, {}, hex("0000000000000000"));
}

// The deepest nesting of calls that completes.
uint32_t deepest_nesting(const ContractModule& mirror)
{
    // A search by halves: `completes` is a depth taken to work and `fails` one that does not. They
    // close in until they are neighbours, after about 17 calls for 100,000.
    uint32_t completes = 0, fails = 100'000;
    // The search rests on this upper end failing. Were it to complete, the number returned would
    // mean nothing.
    EXPECT_FALSE(nest_calls(mirror, fails));
    while (fails - completes > 1) {
        // Lies strictly between the two ends while they are more than 1 apart, so each step
        // narrows the range and the loop ends.
        uint32_t middle = completes + (fails - completes) / 2;
        (nest_calls(mirror, middle) ? completes : fails) = middle;
    }
    return completes;
}

TEST(ContractModule, NestsCallsAsDeepCompiledAsInterpreted)
{
    // Runs the search on an interpreted and a compiled mirror. Equal depths matter because a
    // contract must not trap on a host that compiles and complete on one that interprets.
    uint32_t interpreted = deepest_nesting(load_mirror(Way::interpreted));
    uint32_t compiled = deepest_nesting(load_mirror(Way::compiled));
    EXPECT_GE(interpreted, 500u);
    EXPECT_EQ(compiled, interpreted);
    // One call deeper than the deepest that completes is the first depth that fails, and it must
    // fail as a trap.
    auto too_deep = nest_calls(load_mirror(Way::compiled), compiled + 1);
    ASSERT_FALSE(too_deep);
    EXPECT_EQ(too_deep.error().message(), "the contract's validate_state failed: it trapped: call stack exhausted");
}

TEST(ContractModule, RunsCompiledCallsOnManyThreadsAtOnce)
{
    Limits limits;
    limits.instruction_budget = 5'000'000;
    // One constant module serves all threads with no lock in the test, so calls must not share
    // anything they change.
    const ContractModule mirror = load_mirror(Way::compiled, mirror_text(), limits);
    // Traps on some threads while calls complete on others: each thread's trap stays its own.
    std::vector<std::thread> threads;
    // The threads only count wrong answers, and the test checks the sum after they have ended.
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        // The thread number is copied because the loop variable changes while the thread runs. The
        // rest is held by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                // The size differs for each thread and turn, such as 1000 to 1019 for thread 0 and
                // 1100 to 1119 for thread 1, so an answer that belongs to another call is noticed.
                const Bytes state = counting_bytes(1000 + 100 * t + i);
                // Adding the thread number shifts the order, so that threads in the same turn do
                // different things: in turn 0, thread 0 completes, thread 1 runs out of budget and
                // thread 2 recurses.
                switch ((t + i) % 3) {
                case 0: {
                    auto summary = mirror.summarize_state({}, state);
                    if (!summary || std::get<Bytes>(*summary) != state) ++wrong;
                    break;
                }
                case 1:
                    if (mirror.validate_state(Bytes{1}, state, {})) ++wrong;  // runs out of budget
                    break;
                default:
                    if (mirror.validate_state(Bytes{3}, state, {})) ++wrong;  // recurses forever
                }
            }
        });
    }
    // Joined before the counter is read, and before the module and counter the threads refer to go
    // away.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

// The defaults describe the plain accepted module, so a test names only the part it changes. The
// views own no text: what they point to must live until minimal_module has returned.
struct ModuleParts {
    std::string_view imports = {};
    std::string_view definitions = {};
    std::string_view memory = "(memory (export \"memory\") 1)";
};

// The smallest module a node accepts, with more imports and definitions spliced in.
std::string minimal_module(const ModuleParts& parts)
{
    std::string text =
        "(module\n"
        "  (import \"freenet_contract_io\" \"__frnt__fill_buffer\" (func (param i64 i64) (result i32)))\n";
    // Further imports go here because the text format wants all imports ahead of the module's own
    // functions and memories.
    text += parts.imports;
    text += parts.memory;
    text +=
        "\n  (func (export \"validate_state\") (param i64 i64 i64) (result i64) (i64.const 0))\n"
        "  (func (export \"update_state\") (param i64 i64 i64) (result i64) (i64.const 0))\n"
        "  (func (export \"summarize_state\") (param i64 i64) (result i64) (i64.const 0))\n"
        "  (func (export \"get_state_delta\") (param i64 i64 i64) (result i64) (i64.const 0))\n"
        "  (func (export \"__frnt__initiate_buffer\") (param i32) (result i64) (i64.const 0))\n";
    // Added last, so that the functions above keep their indexes: the import is 0 and the five
    // exports are 1 to 5. The first function defined here is therefore number 6.
    text += parts.definitions;
    text += ")";
    return text;
}

TEST(ContractModule, LoadsOnlyModulesANodeWouldRun)
{
    // The plain module loads, so where a case below splices something into it, that addition is
    // what gets refused.
    ASSERT_TRUE(ContractModule::load(wat_to_wasm(minimal_module({}))));

    struct Case {
        std::string text;
        std::string message;
    } cases[] = {
        {minimal_module(
             {.imports =
                  "(import \"wasi_snapshot_preview1\" \"fd_write\" (func (param i32 i32 i32 i32) (result i32)))"}),
         "the module imports wasi_snapshot_preview1.fd_write, which a node does not provide"},
        {minimal_module({.imports = "(import \"freenet_contract_io\" \"other\" (func))"}),
         "the module imports freenet_contract_io.other, which a node does not provide"},
        {"(module (memory (export \"memory\") 1))",
         "the module does not import freenet_contract_io.__frnt__fill_buffer, so a node would not hand it "
         "length-prefixed input"},
        {minimal_module({.memory = "(memory 1)"}), "the module does not export its memory as `memory`"},
        {minimal_module({.definitions = "(func (export \"__frnt_set_id\") (param i32))"}),
         "the module exports __frnt_set_id with the wrong kind or signature"},
        {minimal_module({.memory = "(memory (export \"memory\") 1000)"}),
         "the module starts with 65536000 bytes of memory, more than the limit of 16777216"},
        {minimal_module({.definitions = "(table 2000000 funcref)"}), "the module declares a table of 2000000 elements"},
    };
    Limits limits;
    // 16 MiB are 256 pages. The case with 1000 pages, or 65536000 bytes, is over the limit, while
    // the single page of the other cases fits.
    limits.memory_bytes = 16 << 20;
    for (const Case& c : cases) {
        auto module = ContractModule::load(wat_to_wasm(c.text), limits);
        ASSERT_FALSE(module) << c.message;
        // The specific reason is the first cause; the outer message is the same for all refusals.
        EXPECT_EQ(module.error().causes().at(0), c.message);
        EXPECT_EQ(module.error().message(), "loading the contract module");
    }

    std::string without_summarize = minimal_module({});
    // The misspelt name has 15 characters like the right one, and the text stays a valid module.
    // Only the export a node looks for is gone.
    without_summarize.replace(without_summarize.find("summarize_state"), 15, "summarise_state");
    auto module = ContractModule::load(wat_to_wasm(without_summarize));
    ASSERT_FALSE(module);
    EXPECT_EQ(module.error().causes().at(0), "the module does not export summarize_state");

    // Nothing at all, the four opening bytes of a module without the version that must follow, and
    // bytes that do not begin like a module.
    for (const Bytes& bytes : {Bytes{}, Bytes{0x00, 0x61, 0x73, 0x6d}, counting_bytes(100)}) {
        EXPECT_FALSE(ContractModule::load(bytes));
    }
}

// A function body nested `depth` blocks deep, written as binary so that no text parser
// has to recurse through it.
Bytes module_with_nesting(uint32_t depth)
{
    // The added empty function is the last one in the module, so its body is at the very end,
    // where it can be cut off and replaced.
    Bytes base = wat_to_wasm(minimal_module({.definitions = "(func)"}));
    // Replace the body of the last function (the empty one) by `depth` nested blocks.
    Bytes body = {0x00};  // no locals
    // The bytes 02 40 open a block without a result. For a depth of 2 the whole body is 00, 02 40,
    // 02 40, 0b 0b 0b.
    for (uint32_t i = 0; i < depth; ++i) body.insert(body.end(), {0x02, 0x40});
    // One end for each block and one more for the function itself.
    body.insert(body.end(), depth + 1, 0x0b);
    // The empty function's body is the last three bytes of the code section: size 2, no
    // locals, end. The code section is the module's last section here.
    EXPECT_EQ(Bytes(base.end() - 3, base.end()), (Bytes{0x02, 0x00, 0x0b}));
    base.resize(base.size() - 3);
    // Writes a number as wasm stores sizes: seven bits to a byte, lowest first, with the top bit
    // set while more follow. 3002, the body size for a depth of 1000, becomes BA 17. The loop
    // tests at its end, so that 0 still gives one byte.
    auto leb = [](Bytes& out, uint64_t value) {
        do {
            uint8_t byte = value & 0x7F;
            value >>= 7;
            out.push_back(byte | (value ? 0x80 : 0));
        } while (value);
    };
    Bytes sized_body;
    leb(sized_body, body.size());
    sized_body.insert(sized_body.end(), body.begin(), body.end());
    // Rewrite the code section's size: find the section by walking from the header.
    size_t at = 8;
    size_t code_start = 0;
    // After the eight bytes of the header, each section is an id byte, its size and its contents,
    // so the sizes lead from one section to the next.
    while (at < base.size()) {
        uint8_t id = base[at];
        size_t cursor = at + 1;
        uint64_t size = 0;
        // Reads a size in the same form, and leaves the cursor on the first byte of the section's
        // contents.
        for (int shift = 0;; shift += 7) {
            uint8_t byte = base[cursor++];
            size |= uint64_t(byte & 0x7F) << shift;
            if (!(byte & 0x80)) break;
        }
        if (id == 10) {
            code_start = at;
            Bytes rebuilt(base.begin(), base.begin() + at);
            rebuilt.push_back(10);
            // Takes what is left of the section: the count of functions and all bodies but the
            // last. The size just read still includes the three bytes cut off above, so the end of
            // the data is used and the size is written anew. The count stays right because one
            // body replaces another.
            Bytes contents(base.begin() + cursor, base.end());
            contents.insert(contents.end(), sized_body.begin(), sized_body.end());
            leb(rebuilt, contents.size());
            rebuilt.insert(rebuilt.end(), contents.begin(), contents.end());
            return rebuilt;
        }
        at = cursor + size;
    }
    ADD_FAILURE() << "no code section " << code_start;
    return {};
}

// A module whose start function nests calls of a function with `locals` locals, all alive
// across the nested call, `depth` deep.
std::string module_with_large_frames(int locals, int depth)
{
    // The parameter is local 0, so the locals declared next have the indexes 1 to `locals`.
    std::string body = "(func $large (param $n i32) (result i64)\n";
    for (int i = 0; i < locals; ++i) body += "(local i64)";
    // Loads, which the C compiler cannot fold away, then a store, so that the nested call
    // may change what was loaded: the values must be kept for the sum after it.
    for (int i = 1; i <= locals; ++i) {
        // Local 1 is loaded from byte 8 and local 1000 from byte 8000, which lies well within the
        // one page of memory.
        body += "(local.set " + std::to_string(i) + " (i64.load offset=" + std::to_string(8 * i) + " (i32.const 0)))";
    }
    body += "(i64.store (i32.const 0) (i64.extend_i32_u (local.get 0)))";
    body +=
        "(if (result i64) (i32.gt_u (local.get 0) (i32.const 0))"
        " (then (call $large (i32.sub (local.get 0) (i32.const 1)))) (else (i64.const 0)))";
    // The sum comes after the nested call, so the frame has to keep all these locals while the
    // deeper calls run.
    for (int i = 1; i <= locals; ++i) body += " (local.get " + std::to_string(i) + ") i64.add";
    // The nesting hangs on the start function, so it runs when the module is started and before
    // the operation that was asked for.
    body += ")\n(func $run (i64.store (i32.const 0) (call $large (i32.const " + std::to_string(depth) +
            "))))\n(start $run)\n";
    return minimal_module({.definitions = body});
}

TEST(ContractModule, StopsCompiledCodeBeforeItsFramesOutgrowTheStack)
{
    // 1000 live locals make frames of some 8 KiB: nesting them as deep as calls may go
    // needs some 13 MiB of stack, more than a thread has.
    ContractModule module = load_mirror(Way::compiled, module_with_large_frames(1000, 1600));
    // Loading succeeded although the start function cannot complete: that function runs with the
    // call, and its trap comes back as the call's error.
    auto answer = module.summarize_state({}, {});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message(), "starting the module failed: call stack exhausted");
    // Shallow nesting completes: the call gets as far as the buffer protocol (which this
    // module does not keep).
    ContractModule shallow = load_mirror(Way::compiled, module_with_large_frames(1000, 10));
    auto started = shallow.summarize_state({}, {});
    ASSERT_FALSE(started);
    // The buffer function of this module answers 0, so there is no buffer to put the input in.
    // Reaching this error shows that the start function ran to its end.
    EXPECT_EQ(started.error().message(), "the contract broke the call protocol: its buffer of 4 bytes is not usable");
}

std::string repeated(const std::string& text, int times)
{
    std::string all;
    for (int i = 0; i < times; ++i) all += text;
    return all;
}

TEST(ContractModule, RefusesFunctionsWhoseFramesCouldOutgrowTheStackMargin)
{
    // A function of the smallest module a node accepts (its seventh: index 6), or a type.
    auto with_locals = [](int count) { return "(func (param i64)" + repeated(" (local i64)", count - 1) + ")"; };
    // All constants are pushed before the first addition, so the stack grows to exactly `count`.
    // The `count` - 1 additions then leave the one result: three constants take two additions.
    auto with_operands = [](int count) {
        return "(func (result i64)" + repeated(" (i64.const 1)", count) + repeated(" i64.add", count - 1) + ")";
    };
    // Merely declares a type that no function uses; that alone is enough for the refusal.
    auto with_parameters = [](int count) { return "(type (func (param" + repeated(" i64", count) + ")))"; };
    auto with_results = [](int count) { return "(type (func (result" + repeated(" i64", count) + ")))"; };
    // The cases come in pairs, the largest number that loads and the first that is refused. The
    // one parameter in with_locals counts as a local, so 4096 is that parameter and 4095 declared
    // locals.
    struct Case {
        std::string definitions;
        std::string refusal;  // empty: loads
    } cases[] = {
        {with_locals(4096), ""},
        {with_locals(4097), "the module's function 6 has 4097 locals, more than 4096"},
        {with_operands(4096), ""},
        {with_operands(4097), "the module's function 6 stacks up to 4097 operands, more than 4096"},
        {with_parameters(1000), ""},
        {with_parameters(1001), "the module declares a function type with 1001 parameters, more than 1000"},
        {with_results(1000), ""},
        {with_results(1001), "the module declares a function type with 1001 results, more than 1000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refusal.empty() ? c.definitions.substr(0, 40) : c.refusal);
        const Bytes module = wat_to_wasm(minimal_module({.definitions = c.definitions}));
        // Loads with and without a CompiledModules, because the refusal must not depend on whether
        // the host compiles. The cast gives both list elements the same type, which the loop
        // needs.
        for (CompiledModules* compiled : {static_cast<CompiledModules*>(nullptr), &compiled_here()}) {
            auto loaded = ContractModule::load(module, {}, compiled);
            if (c.refusal.empty()) {
                EXPECT_TRUE(loaded) << loaded.error().chain_text();
            } else {
                ASSERT_FALSE(loaded);
                EXPECT_EQ(loaded.error().causes().at(0), c.refusal);
            }
        }
    }
}

TEST(ContractModule, RefusesModulesNestedTooDeeply)
{
    // 1000 blocks lie below the limit of 1024, which also shows that the hand-built bytes form a
    // valid module.
    auto shallow = ContractModule::load(module_with_nesting(1000));
    EXPECT_TRUE(shallow) << shallow.error().chain_text();
    // Far beyond the limit, in a body of 300,002 bytes. The host must answer with an error rather
    // than run out of its own stack while it follows the blocks.
    auto deep = ContractModule::load(module_with_nesting(100'000));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().causes().at(0), "the module nests blocks more than 1024 deep");
}

}  // namespace
}  // namespace wasm_host
