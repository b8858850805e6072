// The exports of a contract module and the node's buffer protocol (wasm32 only).
//
// The node makes one buffer per input with __frnt__initiate_buffer, writes the input's
// u32 length and as much of it as fits, and refills the buffer through the imported
// __frnt__fill_buffer when the module asks for more. Descriptors, buffers, result records
// and result data are never released: the node reads them after the call returns.
#include <contract_io/interface.h>

#include <cstdlib>
#include <cstring>

extern "C" {
__attribute__((import_module("freenet_contract_io"), import_name("__frnt__fill_buffer"))) uint32_t frnt_fill_buffer(
    int64_t id, int64_t descriptor_address);

// Made by the linker: runs the static constructors. Calling it ourselves also tells the
// linker that this is a library-style module, so it does not wrap every export in
// constructor and destructor calls the way it does for a program.
void __wasm_call_ctors();

// The C library's abort would pull in process exit; a trap ends the call just the same.
void abort() { __builtin_trap(); }
}

namespace contract_io {
namespace {

// 32 bytes, as the node reads them.
struct BufferDescriptor {
    uint64_t data;
    uint32_t capacity;
    uint32_t padding;
    uint64_t read_position;   // address of a u32
    uint64_t write_position;  // address of a u32
};
static_assert(sizeof(BufferDescriptor) == 32);

// 16 bytes, as the node reads them.
struct ResultRecordLayout {
    uint64_t data;
    uint32_t kind;
    uint32_t size;
};
static_assert(sizeof(ResultRecordLayout) == 16);

// Until the node names one, the id is all ones.
int64_t g_instance_id = -1;

void construct_once()
{
    static bool constructed = false;
    if (constructed) return;
    constructed = true;
    __wasm_call_ctors();
}

// Allocations the node may ask for as large as it likes, so anything of 2^31 bytes or more
// ends the call here rather than wrapping around.
void* allocate_or_trap(uint64_t size)
{
    if (size >= (uint64_t(1) << 31)) __builtin_trap();
    void* memory = std::malloc(size == 0 ? 1 : static_cast<size_t>(size));
    if (!memory) __builtin_trap();
    return memory;
}

template <typename T>
T* address_to(uint64_t address)
{
    return reinterpret_cast<T*>(static_cast<uintptr_t>(address));
}

// Reads one whole input: the length first, then pieces until it is complete or the node
// has nothing more to give.
kestrune::Result<Bytes> read_input(int64_t descriptor_address)
{
    auto* descriptor = address_to<BufferDescriptor>(static_cast<uint64_t>(descriptor_address));
    uint32_t* read_position = address_to<uint32_t>(descriptor->read_position);
    uint32_t* write_position = address_to<uint32_t>(descriptor->write_position);
    const uint8_t* data = address_to<const uint8_t>(descriptor->data);
    if (*write_position < 4 || descriptor->capacity < 4) {
        return kestrune::Error("the buffer holds no input length");
    }
    uint32_t length;
    std::memcpy(&length, data, 4);
    *read_position = 4;

    Bytes input;
    if (length >= (uint32_t(1) << 31)) __builtin_trap();
    input.reserve(length);
    uint64_t available_end = *write_position;
    while (input.size() < length) {
        if (*read_position < available_end) {
            if (available_end > descriptor->capacity) {
                return kestrune::Error("the node reported more bytes than its buffer holds");
            }
            uint64_t count = std::min<uint64_t>(available_end - *read_position, length - input.size());
            input.insert(input.end(), data + *read_position, data + *read_position + count);
            *read_position += static_cast<uint32_t>(count);
            continue;
        }
        uint32_t refilled = frnt_fill_buffer(g_instance_id, descriptor_address);
        if (refilled == 0) break;  // the input ends short; work on what arrived
        available_end = uint64_t(*read_position) + refilled;
    }
    return input;
}

int64_t place_result(ResultRecord result)
{
    // The node reads the result's bytes where they already are: nothing of a call's instance
    // is released, and a copy of a large state would cost its size again in memory and time.
    const size_t size = result.data.size();
    uint8_t* data = nullptr;
    if (size == 0) {
        data = static_cast<uint8_t*>(allocate_or_trap(1));
    } else {
        if (size >= (size_t(1) << 31)) __builtin_trap();
        data = (new Bytes(std::move(result.data)))->data();
    }
    auto* record = static_cast<ResultRecordLayout*>(allocate_or_trap(sizeof(ResultRecordLayout)));
    record->data = reinterpret_cast<uintptr_t>(data);
    record->kind = result.kind;
    record->size = static_cast<uint32_t>(size);
    return static_cast<int64_t>(reinterpret_cast<uintptr_t>(record));
}

// Reads every input in order, then runs `operation` on them; the first input that cannot
// be read is the answer.
template <size_t N, typename Operation>
int64_t answer(const int64_t (&descriptors)[N], Operation operation)
{
    construct_once();
    Bytes inputs[N];
    for (size_t i = 0; i < N; ++i) {
        auto input = read_input(descriptors[i]);
        if (!input) return place_result(input_read_failure(input.error().chain_text()));
        inputs[i] = std::move(*input);
    }
    return place_result(operation(inputs));
}

}  // namespace
}  // namespace contract_io

using namespace contract_io;

// The exports carry exactly the names a node calls (the build exports them by name).
extern "C" {

int64_t __frnt__initiate_buffer(uint32_t capacity)
{
    construct_once();
    auto* descriptor = static_cast<BufferDescriptor*>(allocate_or_trap(sizeof(BufferDescriptor)));
    auto* read_position = static_cast<uint32_t*>(allocate_or_trap(4));
    auto* write_position = static_cast<uint32_t*>(allocate_or_trap(4));
    *read_position = 0;
    *write_position = 0;
    descriptor->data = capacity == 0 ? 1 : reinterpret_cast<uintptr_t>(allocate_or_trap(capacity));
    descriptor->capacity = capacity;
    descriptor->read_position = reinterpret_cast<uintptr_t>(read_position);
    descriptor->write_position = reinterpret_cast<uintptr_t>(write_position);
    return static_cast<int64_t>(reinterpret_cast<uintptr_t>(descriptor));
}

void __frnt_set_id(int64_t id) { g_instance_id = id; }

int64_t validate_state(int64_t parameters, int64_t state, int64_t related)
{
    return answer({parameters, state, related},
                  [](Bytes(&in)[3]) { return run_validate_state(contract_operations(), in[0], in[1], in[2]); });
}

int64_t update_state(int64_t parameters, int64_t state, int64_t updates)
{
    return answer({parameters, state, updates}, [](Bytes(&in)[3]) {
        return run_update_state(contract_operations(), in[0], in[1], std::move(in[2]));
    });
}

int64_t summarize_state(int64_t parameters, int64_t state)
{
    return answer({parameters, state},
                  [](Bytes(&in)[2]) { return run_summarize_state(contract_operations(), in[0], in[1]); });
}

int64_t get_state_delta(int64_t parameters, int64_t state, int64_t summary)
{
    return answer({parameters, state, summary},
                  [](Bytes(&in)[3]) { return run_get_state_delta(contract_operations(), in[0], in[1], in[2]); });
}

}  // extern "C"
