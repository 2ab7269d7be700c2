// What the checks of every group share: the outcome of one rule, the state of
// the process that runs the checks (the module file, the loaded library, the
// pin table read through the DSP half), hosts that may be abandoned, the
// tests of the host calls a half makes, seeded random numbers and reading a
// module's texts without trusting their terminator.
#ifndef TOOLS_VALIDATE_CHECK_SUPPORT_H
#define TOOLS_VALIDATE_CHECK_SUPPORT_H

#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/module_library.h"
#include "se_sdk2/se_abi.h"
#include "tools/validate/rules.h"

namespace semtool::validate {

// What one rule found.
struct Outcome {
    bool failed = false;
    std::string message;  // the first findings (or, when passed, a note such as a trace digest)
    int findings = 0;
    void Fail(const std::string& what);
    void Note(const std::string& what) {
        if (!failed) message = what;
    }
};

// What the checks of one process share.
struct CheckContext {
    std::string file;
    uint64_t seed = 0;
    int rounds = 100;

    // Loads the file at the first need; null (with `load_error`) when it cannot be.
    const sehost::ModuleApi* Load();
    const sehost::ModuleApi& api() const { return library->api(); }
    std::unique_ptr<sehost::ModuleLibrary> library;
    std::string load_error;
    bool load_tried = false;

    // The setup of most rules: the DSP half's descriptions, read once from a
    // fresh half with cleared records (at most kMaxDescriptions). Empty
    // `pins_problem` when they could be read.
    void ReadPins();
    bool pins_read = false;
    std::string pins_problem;
    std::vector<SEPinProperties> pins;
    int dsp_pins = 0;  // descriptions that get a DSP pin object
};

constexpr int32_t kMaxDescriptions = 1024;
// The longest text a module may hand the host (descriptor and pin texts).
constexpr size_t kMaxText = 65536;

std::string Fmt(const char* format, ...) __attribute__((format(
#if defined(_WIN32)
    gnu_printf,  // libstdc++ on mingw-w64 has its own C99 printf
#else
    printf,
#endif
    1, 2)));
std::string Hex(uintptr_t v);
template <class T>
std::string Hex(const T* p) {
    return Hex(reinterpret_cast<uintptr_t>(p));
}

// A host for one check. A half whose record cannot be driven (no dispatcher)
// must not be closed: such a host is abandoned instead of destroyed.
struct HostBox {
    explicit HostBox(const sehost::ModuleApi& api) : host(new sehost::Host(api)) {}
    ~HostBox() {
        if (!abandoned) delete host;
    }
    HostBox(const HostBox&) = delete;
    HostBox& operator=(const HostBox&) = delete;
    sehost::Host* operator->() { return host; }
    sehost::Host& operator*() { return *host; }
    sehost::Host* host;
    bool abandoned = false;
};

// Opcodes that neither dispatcher knows, as the checks send them.
inline constexpr int32_t kDspUnknownOpcodes[] = {4, 5, 9, 11, 14, 15, 16, 20, 32, 63, 64, -1, -2, INT_MIN, INT_MAX};
inline constexpr int32_t kGuiUnknownOpcodes[] = {13, 14, 15, 20, 32, 63, 64, -1, -2, INT_MIN, INT_MAX};

// True when no row of the table has `op` for a call by the host (and it is
// none of the DSP half's rejected opcodes either).
constexpr bool UnknownToDsp(int32_t op) {
    return SEDspOpcodeName(SE_BY_HOST, op) == nullptr && op != DSPOP_REJECTED_7 && op != DSPOP_REJECTED_10;
}
constexpr bool UnknownToGui(int32_t op) { return SEGuiOpcodeName(SE_BY_HOST, op) == nullptr; }
template <size_t N>
constexpr bool AllUnknown(const int32_t (&ops)[N], bool (*unknown)(int32_t)) {
    for (int32_t op : ops)
        if (!unknown(op)) return false;
    return true;
}
static_assert(AllUnknown(kDspUnknownOpcodes, UnknownToDsp), "an opcode of the DSP table is among the unknown ones");
static_assert(AllUnknown(kGuiUnknownOpcodes, UnknownToGui), "an opcode of the GUI table is among the unknown ones");

// Module-to-host calls in the log from position `from`.
template <class F>
void ForCallbacks(sehost::Host& host, size_t from, F&& f) {
    const auto& log = host.log();
    for (size_t i = from; i < log.size(); ++i)
        if (log[i].direction == sehost::Direction::ModuleToHost) f(log[i]);
}
size_t CountCallbacks(sehost::Host& host, size_t from);

// Every callback since `from` carries this DSP half's record and a DH_ opcode.
void CheckDspCallbacks(sehost::Host& host, size_t from, const void* record, Outcome& out, const std::string& during);
// Every callback since `from` carries this GUI half's record, a GH_ opcode
// and, for a pin opcode, a described pin; a read hands a cell, a write no ptr.
void CheckGuiCallbacks(sehost::Host& host, size_t from, const void* record, int pin_count, Outcome& out,
                       const std::string& during);
// The host calls since `from`, without addresses.
std::vector<std::string> Trace(sehost::Host& host, size_t from);

// The GUI half's pins as the host holds them: one cell per description, empty texts.
void SetUpGuiPins(sehost::GuiHalf* gui, const CheckContext& ctx);
// Scenario k of pin values: choices as small integers, everything else floats.
void SetScenario(sehost::GuiHalf* gui, const CheckContext& ctx, int k);
// The block sizes the rules announce, smallest to largest.
inline constexpr int32_t kBlockSizes[] = {1, 64, 256, 1000, 4096};

// Sample rate, block size, the descriptions and DSPOP_OPEN, as a host does.
void OpenDsp(sehost::DspHalf* dsp, const CheckContext& ctx, int32_t block_size);
// A session of both halves in the host's order: make both, open the DSP half
// with `block_size`, start the GUI half and notify every pin, then
// `process_calls` rounds of events and a process call, the GUI half's close,
// four process calls more and the DSP half's close. Without `with_gui`, the
// DSP half alone.
void RunSession(sehost::Host& host, const CheckContext& ctx, int32_t block_size, int process_calls,
                bool with_gui = true);

// Random numbers: splitmix64, the same sequence on every platform.
struct Random {
    explicit Random(uint64_t seed) : state(seed) {}
    uint64_t Next();
    uint32_t Below(uint32_t n) { return n == 0 ? 0 : static_cast<uint32_t>(Next() % n); }
    bool Chance(uint32_t one_in) { return Below(one_in) == 0; }
    float AnyFloat();
    int32_t AnyInt();
    uint64_t state;
};
// The seed of one rule's sequence: the run's seed mixed with the rule's ID, so
// a rule run alone gets the sequence it had in the whole run.
uint64_t RuleSeed(uint64_t seed, const char* id);

struct Digest {
    uint64_t h = 1469598103934665603ull;
    void Add(const std::string& s);
};

// A text the module hands out, read without trusting it to end: at most
// `max` bytes, and never past memory that cannot be read.
struct ModuleText {
    bool null = false;
    bool unreadable = false;  // the memory ends (or cannot be read) before a NUL
    bool too_long = false;    // no NUL within `max` bytes
    std::string text;         // the bytes before the NUL (or all that could be read)
    bool ok() const { return !null && !unreadable && !too_long; }
    // "" when ok; otherwise what is wrong, for a message about `what`.
    std::string Problem(const std::string& what, size_t max) const;
};
ModuleText ReadModuleText(const char* p, size_t max = kMaxText);

// A description that reads the same whatever the addresses: fields, texts.
std::string DescribeForCompare(const SEPinProperties& p);

// Inside a catch block: the exception being handled, as "a C++ exception of
// type T (what(): ...)", type and message where they can be had.
std::string CurrentException();

}  // namespace semtool::validate

#endif  // TOOLS_VALIDATE_CHECK_SUPPORT_H
