/*
 * Gives the rules their common tools: loading the module and reading its pins, checking logged
 * host calls, driving both halves through a session, and producing repeatable random values and
 * digests. Load has to succeed before ReadPins, and the pins stored there decide what
 * SetUpGuiPins, SetScenario, OpenDsp and RunSession do. Findings gather in an Outcome, which
 * counts them all but quotes only the first three. Strings handed over by the module are read
 * through ReadModuleText, which reports unreadable memory as a result.
 */
#include "tools/validate/check_support.h"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <exception>
#include <typeinfo>

#include "se_sdk2/se_float_bits.h"
#include "tools/semtool/pin_table.h"
#include "support/probe/probe.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/uio.h>
#include <unistd.h>
#endif

namespace semtool::validate {

using sehost::Call;
using sehost::DspHalf;
using sehost::GuiHalf;
using sehost::Host;

// The first failure discards whatever message stood there before. Five failures a to e leave
// findings at 5 and the message "a; b; c; ...".
void Outcome::Fail(const std::string& what) {
    ++findings;
    if (!failed) message.clear();
    failed = true;
    if (findings <= 3) message += (message.empty() ? "" : "; ") + what;
    else if (findings == 4) message += "; ...";
}

// One attempt per context: after a failure the library stays null, and later calls answer null
// without touching the file again.
const sehost::ModuleApi* CheckContext::Load() {
    if (!load_tried) {
        load_tried = true;
        sehost::ModuleLibrary::Error error;
        library = sehost::ModuleLibrary::Load(file, &error, &load_error);
        if (library) seprobe::Attach(reinterpret_cast<const void*>(library->api().makeModule));
    }
    return library ? &library->api() : nullptr;
}

// The library must be loaded, because api() is used without a test. The flag is set first, so a
// module that fails here is not asked again and pins_problem keeps the reason.
void CheckContext::ReadPins() {
    if (pins_read) return;
    pins_read = true;
    HostBox host(api());
    DspHalf* dsp = host->MakeDsp();
    if (dsp == nullptr) {
        pins_problem = "makeModule(0, MT_DSP) answers null";
        return;
    }
    if (dsp->record()->dispatcher == nullptr) {
        host.abandoned = true;
        pins_problem = "the DSP record has no dispatcher";
        return;
    }
    // Through the dispatcher itself: the host's record is not lent here.
    const auto describe = [dsp](int32_t i, SEPinProperties* p) {
        return dsp->Dispatch(DSPOP_DESCRIBE_PIN, i, 0, p) != 0;
    };
    WalkDescriptions(kMaxDescriptions, describe, [this](int32_t, const SEPinProperties& p) {
        pins.push_back(p);
        // Counted apart from pins.size(), since a description may belong to a pin that the DSP
        // half gets no object for.
        if (SEGetsDspPin(p.flags)) ++dsp_pins;
    });
}

// The result is cut at 1023 characters; vsnprintf ends it with a NUL in that case too. Strings
// have to be passed as c_str(), because a std::string cannot go through the variable arguments for
// %s.
std::string Fmt(const char* format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

// Widened so that the argument matches %llx where pointers have 32 bits as well.
std::string Hex(uintptr_t v) { return Fmt("0x%llx", static_cast<unsigned long long>(v)); }

size_t CountCallbacks(Host& host, size_t from) {
    size_t n = 0;
    ForCallbacks(host, from, [&](const Call&) { ++n; });
    return n;
}

// Reports at most one problem per callback, the wrong record before the unknown opcode.
void CheckDspCallbacks(Host& host, size_t from, const void* record, Outcome& out, const std::string& during) {
    ForCallbacks(host, from, [&](const Call& c) {
        if (c.breach) return;  // the lifetime rules' matter
        if (c.record != record)
            out.Fail(Fmt("%s: a host call (opcode %d) carries %s, not the half's record %s", during.c_str(), c.opcode,
                         Hex(c.record).c_str(), Hex(record).c_str()));
        else if (SEDspOpcodeName(SE_BY_HALF, c.opcode) == nullptr)
            out.Fail(Fmt("%s: host call with opcode %d, which is no DH_ opcode", during.c_str(), c.opcode));
    });
}

void CheckGuiCallbacks(Host& host, size_t from, const void* record, int pin_count, Outcome& out,
                       const std::string& during) {
    ForCallbacks(host, from, [&](const Call& c) {
        if (c.breach) return;  // the lifetime rules' matter
        // A chain, not separate tests: a callback with a foreign record is reported for that
        // alone, and the ptr rules see only pins within range.
        if (c.record != record) {
            out.Fail(Fmt("%s: a host call (opcode %d) carries %s, not the half's record %s", during.c_str(), c.opcode,
                         Hex(c.record).c_str(), Hex(record).c_str()));
        } else if (SEGuiOpcodeName(SE_BY_HALF, c.opcode) == nullptr) {
            out.Fail(Fmt("%s: host call with opcode %d, which is no GH_ opcode", during.c_str(), c.opcode));
        } else if (SEGuiOpcodeNamesPin(SE_BY_HALF, c.opcode) && (c.index < 0 || c.index >= pin_count)) {
            out.Fail(Fmt("%s: %s names pin %d; the module describes %d pins", during.c_str(), OpcodeName(c), c.index,
                         pin_count));
        } else if (c.opcode == GH_PIN_READ && c.ptr == 0) {
            out.Fail(Fmt("%s: GH_PIN_READ of pin %d hands no cell (null ptr)", during.c_str(), c.index));
        } else if (c.opcode == GH_PIN_WRITE && c.ptr != 0) {
            out.Fail(Fmt("%s: GH_PIN_WRITE of pin %d passes a ptr (%s); it must be null", during.c_str(), c.index,
                         Hex(static_cast<uintptr_t>(c.ptr)).c_str()));
        }
    });
}

std::vector<std::string> Trace(Host& host, size_t from) {
    std::vector<std::string> t;
    ForCallbacks(host, from, [&](const Call& c) {
        // Written without record or ptr, so that traces of two runs can be compared. The float
        // goes in as bits, because printed as a number different NaNs would look alike.
        t.push_back(Fmt("%s(%d, %d, %08x)", OpcodeName(c)[0] ? OpcodeName(c) : "?", c.index, c.value,
                        se::FloatBits(c.fvalue)));
    });
    return t;
}

// Gives each described pin a cell and empty texts. The cells only grow and existing ones keep
// their values, which SetScenario then overwrites.
void SetUpGuiPins(GuiHalf* gui, const CheckContext& ctx) {
    const size_t n = ctx.pins.size();
    if (gui->cells.size() < n) gui->cells.resize(n, 0u);
    for (size_t i = 0; i < n; ++i) {
        gui->texts[static_cast<int32_t>(i)] = "";
        gui->wide_texts[static_cast<int32_t>(i)] = u"";
    }
}

// Sets every pin to a value that depends only on its index and k, so the same k repeats the same
// state. k must not be negative, as it goes into an array index.
void SetScenario(GuiHalf* gui, const CheckContext& ctx, int k) {
    static const float kValues[] = {3.0f, 4.0f, -1.5f, 0.0f, 250.0f, -0.0f, 1e-7f, -42.0f};
    for (size_t i = 0; i < ctx.pins.size(); ++i) {
        const SEPinProperties& p = ctx.pins[i];
        const int32_t at = static_cast<int32_t>(i);
        if (p.datatype == DT_CHOICE) gui->SetInt(at, k % 2);
        else if (p.datatype == DT_REAL) gui->SetFloat(at, kValues[(i + static_cast<size_t>(k) * 3) % 8]);
        else gui->SetInt(at, static_cast<int32_t>(i) + k);
    }
}

// Sample rate and block size are sent before Open, so the half knows them when it opens.
void OpenDsp(DspHalf* dsp, const CheckContext& ctx, int32_t block_size) {
    dsp->pin_count = ctx.dsp_pins;
    dsp->Dispatch(DSPOP_SET_SAMPLE_RATE, 0, 0, nullptr, 48000.0f);
    dsp->Dispatch(DSPOP_SET_BLOCK_SIZE, 0, block_size);
    for (size_t i = 0; i < ctx.pins.size(); ++i) {
        // Each description goes into a cleared record that is then dropped: the fields are already
        // in ctx.pins, and here only the call itself counts. All pins are described, including
        // those not in pin_count.
        SEPinProperties p;
        std::memset(&p, 0, sizeof p);
        dsp->DescribePin(static_cast<int32_t>(i), &p);
    }
    dsp->Open();
}

// Runs a whole life of the module: open, process with events, close the GUI half, process a little
// longer, close the DSP half. A half that could not be made is skipped and the other still runs.
void RunSession(Host& host, const CheckContext& ctx, int32_t block_size, int process_calls, bool with_gui) {
    DspHalf* dsp = host.MakeDsp();
    GuiHalf* gui = with_gui ? host.MakeGui() : nullptr;
    if (dsp != nullptr) OpenDsp(dsp, ctx, block_size);
    if (gui != nullptr) {
        // Cells, texts and values are in place before Start, so the GUI half can read its pins
        // from its first call on.
        SetUpGuiPins(gui, ctx);
        SetScenario(gui, ctx, 0);
        gui->Start(true);
        for (size_t i = 0; i < ctx.pins.size(); ++i) gui->PinChanged(static_cast<int32_t>(i));
    }
    for (int k = 0; dsp != nullptr && k < process_calls; ++k) {
        // Both kinds of event carry the block's first sample as their time. The pin status cycles
        // through 0, 1 and 2 from block to block.
        const uint32_t now = dsp->sample_clock;
        dsp->Deliver(SEEvent{now, EV_TIMED_MESSAGE, k, 2, 0, 0});
        for (int32_t pin = 0; pin < ctx.dsp_pins; ++pin) dsp->Deliver(SEEvent{now, EV_PIN_STATUS, k % 3, 0, pin, 0});
        dsp->Process();
        // Up to the block's last sample: with a block of 64 and the clock at 128 it runs until
        // 191, and the clock then moves to 192.
        dsp->RunUntil(now + static_cast<uint32_t>(block_size) - 1);
        dsp->sample_clock = now + static_cast<uint32_t>(block_size);
    }
    if (gui != nullptr) gui->Close();
    // Four blocks with no new events, processed after the GUI half has closed.
    for (int k = 0; dsp != nullptr && k < 4; ++k) {
        dsp->Process();
        dsp->sample_clock += static_cast<uint32_t>(block_size);
    }
    if (dsp != nullptr) dsp->Close();
}

// The SplitMix64 generator. The state only moves by a fixed odd step, so equal seeds give equal
// sequences and the state takes every 64-bit value before it repeats.
uint64_t Random::Next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Mixes special values (both zeros, NaN, the infinities, a denormal, very large and small numbers)
// with ordinary ones.
float Random::AnyFloat() {
    static const float kSpecial[] = {0.0f, -0.0f, 1.0f, -1.0f, 3.0f, 4.0f, 1e-7f, -1e-7f, 1e30f, -1e30f,
                                     __builtin_nanf(""), __builtin_inff(), -__builtin_inff(), 1e-45f};
    if (Chance(3)) return kSpecial[Below(sizeof kSpecial / sizeof kSpecial[0])];
    // Made from an integer, which gives -1000.00 to 999.99 in steps of 0.01.
    return static_cast<float>(static_cast<int32_t>(Below(200000)) - 100000) / 100.0f;
}

int32_t Random::AnyInt() {
    // The low 16 bits of 65536 and 65537 are 0 and 1, so a value narrowed to 16 bits would pass
    // for one of those.
    static const int32_t kSpecial[] = {0, 1, 2, -1, 65536, 65537, INT_MAX, INT_MIN};
    if (Chance(2)) return kSpecial[Below(8)];
    return static_cast<int32_t>(Below(2000)) - 1000;
}

// Depends on nothing but the seed and the ID, so a rule draws the same values whichever rules run
// before it.
uint64_t RuleSeed(uint64_t seed, const char* id) {
    uint64_t h = 1469598103934665603ull;  // FNV-1a of the ID, mixed with the seed
    for (const char* p = id; *p; ++p) h = (h ^ static_cast<unsigned char>(*p)) * 1099511628211ull;
    return seed ^ h;
}

void Digest::Add(const std::string& s) {
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
    // The closing 0xFF separates the strings: without it "ab", "c" and "a", "bc" would give the
    // same digest. It also makes an empty string count.
    h = (h ^ 0xFF) * 1099511628211ull;
}

namespace {

// Copies what can be read of [p, p + n) into `to`; answers the bytes read
// from the start (fewer than n where the memory ends or cannot be read).
size_t ReadMemory(const void* p, void* to, size_t n) {
#if defined(_WIN32)
    // The callers read within one page. (ReadProcessMemory cannot be asked:
    // under Wine it reads pages that the process itself may not.)
    MEMORY_BASIC_INFORMATION info;
    // One query is enough because protection is set for whole pages and the range does not leave
    // its page.
    if (VirtualQuery(p, &info, sizeof info) != sizeof info || info.State != MEM_COMMIT) return 0;
    const DWORD readable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                           PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    // A guard page is refused although its protection allows reading: touching it would raise an
    // exception and use up the guard.
    if ((info.Protect & readable) == 0 || (info.Protect & PAGE_GUARD) != 0) return 0;
    std::memcpy(to, p, n);
    return n;
#else
    struct iovec local = {to, n};
    struct iovec remote = {const_cast<void*>(p), n};
    // Reading its own process through the kernel turns a bad address into an error or a short
    // count, where a plain copy would end in SIGSEGV.
    const ssize_t got = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
    return got < 0 ? 0 : static_cast<size_t>(got);
#endif
}

}  // namespace

// Copies up to the NUL, or at most max bytes. No flag is set when the NUL was found; otherwise one
// of null, unreadable and too_long tells why not, and `text` keeps what was read.
ModuleText ReadModuleText(const char* p, size_t max) {
    ModuleText t;
    if (p == nullptr) {
        t.null = true;
        return t;
    }
    // Page by page: a page is readable as a whole or not at all.
    const size_t kPage = 4096;
    char chunk[4096];
    uintptr_t at = reinterpret_cast<uintptr_t>(p);
    while (t.text.size() < max) {
        // Up to the end of the current page: a text at page offset 4000 is read as 96 bytes first
        // and in steps of up to 4096 afterwards.
        size_t want = kPage - (at % kPage);
        if (want > max - t.text.size()) want = max - t.text.size();
        const size_t got = ReadMemory(reinterpret_cast<const void*>(at), chunk, want);
        // Looked for before the short read is judged, so a text that ends just ahead of unreadable
        // memory is still complete. Only the bytes actually read are searched.
        const void* nul = std::memchr(chunk, '\0', got);
        if (nul != nullptr) {
            t.text.append(chunk, static_cast<const char*>(nul) - chunk);
            return t;
        }
        t.text.append(chunk, got);
        if (got < want) {
            t.unreadable = true;
            return t;
        }
        at += want;
    }
    t.too_long = true;
    return t;
}

// Pass the max that ReadModuleText was given, since the text itself does not record it. The answer
// is empty when the text ended properly.
std::string ModuleText::Problem(const std::string& what, size_t max) const {
    if (null) return what + " is null";
    if (unreadable)
        return Fmt("%s runs into memory that cannot be read after %zu bytes, with no NUL", what.c_str(),
                   text.size());
    if (too_long) return Fmt("%s has no NUL within %zu bytes", what.c_str(), max);
    return "";
}

std::string DescribeForCompare(const SEPinProperties& p) {
    const ModuleText name = ReadModuleText(p.name, 4096);
    const ModuleText value = ReadModuleText(p.valueText);
    // The quotes keep a null pointer apart from a text that reads null. `variable` appears only as
    // set or null, because its address would make equal descriptions differ.
    return Fmt("direction %d, datatype %d, flags 0x%x, variable %s, name %s, valueText %s", p.direction, p.datatype,
               p.flags, p.variable ? "set" : "null", name.null ? "null" : ("'" + name.text + "'").c_str(),
               value.null ? "null" : ("'" + value.text + "'").c_str());
}

// To be called from within a catch block: with no exception being handled, the `throw;` below
// would end the process.
std::string CurrentException() {
    std::string type = "unknown type";
    if (const std::type_info* t = abi::__cxa_current_exception_type()) {
        int status = 0;
        // The demangled name is allocated with malloc, hence the free below, which accepts null
        // when demangling fails.
        char* name = abi::__cxa_demangle(t->name(), nullptr, nullptr, &status);
        type = status == 0 && name != nullptr ? name : t->name();
        std::free(name);
    }
    std::string text = "a C++ exception of type " + type;
    try {
        // Thrown again only to learn whether it is a std::exception with a what(). The catch-all
        // keeps any other type from leaving this function.
        throw;
    } catch (const std::exception& e) {
        text += " (what(): " + ReadModuleText(e.what(), 1024).text + ")";
    } catch (...) {
    }
    return text;
}

}  // namespace semtool::validate
