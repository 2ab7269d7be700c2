/*
 * Runs one validation rule against a module and leaves the verdict in an Outcome. RunCheck loads
 * the module on first need, then picks a check function by the rule's group or ID. Apart from the
 * descriptor and factory rules, which come first, checks share the pin table that ReadPins stores
 * in the CheckContext. A check makes its halves inside a HostBox, notes the size of the host's
 * log, drives a half and then judges the log entries added since. The random checks draw their
 * steps from a generator seeded by the run's seed and the rule's ID, so a reported seed can be
 * replayed.
 */
#include "tools/validate/checks.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <optional>

#include "host/host.h"
#include "tools/validate/probe.h"

namespace semhost {

// Counts each finding but spells out just the first three. Five calls with a, b, c, d and e leave
// findings at 5 and the message "a; b; c; ...", so a module that fails in a loop still gives a
// short report.
void Outcome::Fail(const std::string& what) {
    ++findings;
    // The first failure drops whatever Note stored earlier, so a remark meant for a passed rule
    // does not end up in front of the findings.
    if (!failed) message.clear();
    failed = true;
    if (findings <= 3) message += (message.empty() ? "" : "; ") + what;
    else if (findings == 4) message += "; ...";
}

// Answers the module's entry points, or null after recording the load error in `out`. The pointer
// refers into `library`, so it is good as long as the context keeps that library.
const sehost::ModuleApi* CheckContext::Api(Outcome& out) {
    if (!load_tried) {
        // Set before the attempt, so a file that fails to load is not tried again for the next
        // rule. Later calls skip this block and report the stored `load_error` instead.
        load_tried = true;
        sehost::ModuleLibrary::Error error;
        library = sehost::ModuleLibrary::Load(file, &error, &load_error);
        // The probe is handed the address of the module's own factory function. This happens once,
        // right after loading, so it is in place before a check starts counting.
        if (library) probe::Attach(reinterpret_cast<const void*>(library->api().makeModule));
    }
    if (!library) {
        out.Fail(load_error);
        return nullptr;
    }
    return &library->api();
}

namespace {

using sehost::Call;
using sehost::Direction;
using sehost::DspHalf;
using sehost::GuiHalf;
using sehost::Host;

#if defined(_WIN32)
// libstdc++ builds on mingw-w64 with its own C99 printf, %zu and %lld included.
#define SE_PRINTF_FORMAT gnu_printf
#else
// The format checker has to follow the printf that is really linked, or it would warn about size
// and long long conversions that work.
#define SE_PRINTF_FORMAT printf
#endif
// Declared apart from its definition because GCC does not accept the attribute after the
// declarator of a function definition.
std::string Fmt(const char* format, ...) __attribute__((format(SE_PRINTF_FORMAT, 1, 2)));
// Formats into a fixed buffer, and vsnprintf cuts the result at 511 characters plus the NUL.
// Messages that carry text of unknown length, such as the identifier and file name, are therefore
// joined as strings instead.
std::string Fmt(const char* format, ...) {
    char buffer[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

// The cast makes the argument match %llx whatever the width of uintptr_t on the platform.
std::string Hex(uintptr_t v) { return Fmt("0x%llx", static_cast<unsigned long long>(v)); }

// A host for one check. A half whose record cannot be driven (no dispatcher)
// must not be closed: such a host is abandoned instead of destroyed.
struct HostBox {
    explicit HostBox(const sehost::ModuleApi& api) : host(new Host(api)) {}
    // An abandoned host is left allocated on purpose: deleting it would close its halves, and that
    // goes through a dispatcher that may be null or through a pointer that may not be a record.
    ~HostBox() {
        if (!abandoned) delete host;
    }
    Host* operator->() { return host; }
    Host& operator*() { return *host; }
    Host* host;
    bool abandoned = false;
};

// The list CheckDspCallbacks accepts. An opcode missing here is reported as a finding, so a new
// DH_ opcode has to be added before a module may use it.
bool IsDspHostOpcode(int32_t op) {
    switch (op) {
        case DH_PIN_SEND: case DH_PIN_QUERY: case DH_GET_SAMPLE_CLOCK: case DH_PIN_SEND_TIMED:
        case DH_GET_PIN_BUFFER: case DH_GET_BUFFER_BASE_CLOCK: case DH_IDLE: case DH_GET_PIN_COUNT:
        case DH_POST_EVENT: case DH_PROCESS_CHANGED:
            return true;
        default:
            return false;
    }
}

// The counterpart for CheckGuiCallbacks. It covers the pin opcodes of IsGuiPinOpcode as well as
// the requests and the query that name no pin to be checked.
bool IsGuiHostOpcode(int32_t op) {
    switch (op) {
        case GH_PIN_WRITE_TEXT: case GH_PIN_READ_TEXT: case GH_REQUEST_8: case GH_PIN_READ: case GH_PIN_WRITE:
        case GH_PIN_READ_WIDE_TEXT: case GH_REQUEST_18: case GH_REQUEST_19: case GH_QUERY_20:
            return true;
        default:
            return false;
    }
}

// The GUI host opcodes whose index is a pin number. For the others in IsGuiHostOpcode the index is
// not compared with the pin count, so a new pin opcode belongs in both functions.
bool IsGuiPinOpcode(int32_t op) {
    return op == GH_PIN_WRITE_TEXT || op == GH_PIN_READ_TEXT || op == GH_PIN_READ || op == GH_PIN_WRITE ||
           op == GH_PIN_READ_WIDE_TEXT;
}

// A description lacks a DSP pin in one case: IO_UI_COMMUNICATION is set and IO_UI_WITH_DSP_PIN is
// not. With both flags set, or with neither, it counts. This is why `dsp_pins` can be smaller than
// the number of descriptions.
bool GetsDspPin(const SEPinProperties& p) {
    return !((p.flags & IO_UI_COMMUNICATION) != 0 && (p.flags & IO_UI_WITH_DSP_PIN) == 0);
}

// Reads the descriptions once: cleared records, indices from 0 to the first
// false answer.
void ReadPins(CheckContext& ctx, const sehost::ModuleApi& api) {
    if (ctx.pins_read) return;
    // Set before the reading starts, so a half that cannot be made or driven is not tried again.
    // The pin table then stays empty for the rest of the process.
    ctx.pins_read = true;
    HostBox host(api);
    DspHalf* dsp = host->MakeDsp();
    if (dsp == nullptr || dsp->record()->dispatcher == nullptr) {
        host.abandoned = true;
        return;
    }
    // The bound ends the loop for a module that answers every index. The position in `pins` equals
    // the module's pin index, because reading starts at 0 and stops at the first refusal.
    for (int32_t i = 0; i < 1024; ++i) {
        SEPinProperties p;
        // Cleared for each index, so a field the module leaves alone reads as 0 or null and not as
        // the previous pin's value.
        std::memset(&p, 0, sizeof p);
        if (dsp->Dispatch(DSPOP_DESCRIBE_PIN, i, 0, &p) == 0) break;
        // Copies the record but not the texts: `name` and `valueText` still point to the module's
        // own memory, so the stored descriptions depend on the library staying loaded.
        ctx.pins.push_back(p);
        if (GetsDspPin(p)) ++ctx.dsp_pins;
    }
}

// Module-to-host calls in the log from position `from`.
template <class F>
void ForCallbacks(Host& host, size_t from, F&& f) {
    // Callers take `from` as the log's size just before they drive the half, so the walk covers
    // what that one action caused. Calls from the host to the module sit in the same log and are
    // skipped.
    const auto& log = host.log();
    for (size_t i = from; i < log.size(); ++i)
        if (log[i].direction == Direction::ModuleToHost) f(log[i]);
}

// Used by rules where the right number of host calls is zero, such as rejected factory requests
// and unknown opcodes.
size_t CountCallbacks(Host& host, size_t from) {
    size_t n = 0;
    ForCallbacks(host, from, [&](const Call&) { ++n; });
    return n;
}

// Every callback since `from` must carry this DSP half's record and a DH_ opcode.
void CheckDspCallbacks(Host& host, size_t from, const void* record, Outcome& out, const std::string& during) {
    // The record is tested first and the opcode only when the record fits, so one host call yields
    // at most one finding. `during` opens each message because the log entry alone does not tell
    // which step caused it.
    ForCallbacks(host, from, [&](const Call& c) {
        if (c.record != record)
            out.Fail(Fmt("%s: a host call (opcode %d) carries %s, not the half's record %s", during.c_str(), c.opcode,
                         Hex(reinterpret_cast<uintptr_t>(c.record)).c_str(),
                         Hex(reinterpret_cast<uintptr_t>(record)).c_str()));
        else if (!IsDspHostOpcode(c.opcode))
            out.Fail(Fmt("%s: host call with opcode %d, which is no DH_ opcode", during.c_str(), c.opcode));
    });
}

// Every callback since `from` must carry this GUI half's record, a GH_ opcode
// and, for a pin opcode, a described pin; a read hands a cell, a write no ptr.
void CheckGuiCallbacks(Host& host, size_t from, const void* record, int pin_count, Outcome& out,
                       const std::string& during) {
    // The tests run from general to specific: record, opcode, pin range, then pointer. By the time
    // the pointer of a read or write is judged, its index is known to be a described pin. With a
    // pin count of 0, any pin opcode is a finding.
    ForCallbacks(host, from, [&](const Call& c) {
        if (c.record != record) {
            out.Fail(Fmt("%s: a host call (opcode %d) carries %s, not the half's record %s", during.c_str(), c.opcode,
                         Hex(reinterpret_cast<uintptr_t>(c.record)).c_str(),
                         Hex(reinterpret_cast<uintptr_t>(record)).c_str()));
        } else if (!IsGuiHostOpcode(c.opcode)) {
            out.Fail(Fmt("%s: host call with opcode %d, which is no GH_ opcode", during.c_str(), c.opcode));
        } else if (IsGuiPinOpcode(c.opcode) && (c.index < 0 || c.index >= pin_count)) {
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

// The trace of host calls since `from` that does not depend on addresses.
std::vector<std::string> Trace(Host& host, size_t from) {
    // Keeps opcode name, index, value and float, and leaves out record and ptr. Those two differ
    // between halves that behave alike, and the traces of two halves are compared as strings.
    std::vector<std::string> t;
    ForCallbacks(host, from, [&](const Call& c) {
        uint32_t bits;
        // The float is kept as its bit pattern, so 0.0 (00000000) and -0.0 (80000000) stay apart
        // and a NaN equals itself when its bits are the same. Printed as a decimal, close values
        // could look equal.
        std::memcpy(&bits, &c.fvalue, 4);
        // An opcode without a name gives an empty string, which is shown as "?" so that the entry
        // still has a readable head.
        t.push_back(Fmt("%s(%d, %d, %08x)", OpcodeName(c)[0] ? OpcodeName(c) : "?", c.index, c.value, bits));
    });
    return t;
}

// The GUI half's pins as the host holds them: one cell per description,
// empty texts.
void SetUpGuiPins(GuiHalf* gui, const CheckContext& ctx) {
    const size_t n = ctx.pins.size();
    // Grows the cells and does not shrink them. This has to come before SetScenario, which sets a
    // value for every described pin.
    if (gui->cells.size() < n) gui->cells.resize(n, 0u);
    for (size_t i = 0; i < n; ++i) {
        gui->texts[static_cast<int32_t>(i)] = "";
        gui->wide_texts[static_cast<int32_t>(i)] = u"";
    }
}

// Scenario k of pin values: choices as small integers, everything else floats.
void SetScenario(GuiHalf* gui, const CheckContext& ctx, int k) {
    // Includes negative zero and a very small number next to ordinary values, since code that
    // tests for zero or for a change may treat them differently.
    static const float kValues[] = {3.0f, 4.0f, -1.5f, 0.0f, 250.0f, -0.0f, 1e-7f, -42.0f};
    for (size_t i = 0; i < ctx.pins.size(); ++i) {
        const SEPinProperties& p = ctx.pins[i];
        const int32_t at = static_cast<int32_t>(i);
        // A choice alternates between 0 and 1, a real takes a table entry, and other types get the
        // pin index plus k. Real pin 2 in scenario 1 reads entry (2 + 3) % 8 = 5, which is -0.0;
        // as 3 and 8 share no factor, eight successive scenarios give a real pin each table value
        // once.
        if (p.datatype == DT_CHOICE) gui->SetInt(at, k % 2);
        else if (p.datatype == DT_REAL) gui->SetFloat(at, kValues[(i + static_cast<size_t>(k) * 3) % 8]);
        else gui->SetInt(at, static_cast<int32_t>(i) + k);
    }
}

// ---------------------------------------------------------------------------
// Random numbers: splitmix64, the same sequence on every platform.
struct Random {
    explicit Random(uint64_t seed) : state(seed) {}
    // The state moves by a fixed odd step and the output is a mix of it, so the sequence depends
    // on the seed and the number of draws alone. Adding or removing a draw anywhere shifts
    // everything that follows for the same seed.
    uint64_t Next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Answers 0 to n - 1. For n = 0 it answers 0 without drawing, which avoids a division by zero
    // but also leaves the state where it was.
    uint32_t Below(uint32_t n) { return n == 0 ? 0 : static_cast<uint32_t>(Next() % n); }
    // True for one remainder out of `one_in`: Chance(3) holds for about a third of the draws and
    // Chance(1) for all of them.
    bool Chance(uint32_t one_in) { return Below(one_in) == 0; }
    // About a third of the results come from the special values: signed zeros, NaN, infinities,
    // huge numbers and a denormal. The rest are hundredths from -1000.00 to 999.99; a draw of
    // 150000, for example, becomes (150000 - 100000) / 100 = 500.
    float AnyFloat() {
        static const float kSpecial[] = {0.0f, -0.0f, 1.0f, -1.0f, 3.0f, 4.0f, 1e-7f, -1e-7f, 1e30f, -1e30f,
                                         __builtin_nanf(""), __builtin_inff(), -__builtin_inff(), 1e-45f};
        if (Chance(3)) return kSpecial[Below(sizeof kSpecial / sizeof kSpecial[0])];
        return static_cast<float>(static_cast<int32_t>(Below(200000)) - 100000) / 100.0f;
    }
    // Half of the results are boundary values, among them both ends of the range, and the rest lie
    // from -1000 to 999. Callers use it for indices too, so a half must cope with pins that do not
    // exist.
    int32_t AnyInt() {
        static const int32_t kSpecial[] = {0, 1, 2, -1, 65536, 65537, INT_MAX, INT_MIN};
        if (Chance(2)) return kSpecial[Below(8)];
        return static_cast<int32_t>(Below(2000)) - 1000;
    }
    uint64_t state;
};

uint64_t RuleSeed(uint64_t seed, const char* id) {
    uint64_t h = 1469598103934665603ull;  // FNV-1a of the ID, mixed with the seed
    // Goes through unsigned char so that a byte above 127 hashes the same whether plain char is
    // signed or not.
    for (const char* p = id; *p; ++p) h = (h ^ static_cast<unsigned char>(*p)) * 1099511628211ull;
    return seed ^ h;
}

struct Digest {
    uint64_t h = 1469598103934665603ull;
    void Add(const std::string& s) {
        for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
        // Closes each string with one extra byte, so that "ab" then "c" does not hash like "a"
        // then "bc". The value 0xFF does not occur in UTF-8 text.
        h = (h ^ 0xFF) * 1099511628211ull;
    }
};

// Used by the unknown-opcode rule and by the random steps. The random steps pick by position, so a
// changed length or order changes what a given seed replays.
const int32_t kDspUnknown[] = {4, 5, 9, 11, 14, 15, 16, 20, 32, 63, 64, -1, -2, INT_MIN, INT_MAX};
const int32_t kGuiUnknown[] = {13, 14, 15, 20, 32, 63, 64, -1, -2, INT_MIN, INT_MAX};

// ---------------------------------------------------------------------------
// load and descriptor

std::string FileStem(const std::string& path) {
    // Accepts both kinds of slash on any platform. "dir/a.b.dll" gives "a.b", since only the last
    // extension goes, and a name such as ".hidden" stays whole because its dot is the first
    // character.
    size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = name.find_last_of('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// A descriptor buffer: the record and 64 bytes past it, filled with a pattern.
struct DescriptorBuffer {
    explicit DescriptorBuffer(unsigned char fill) : fill(fill) { std::memset(bytes, fill, sizeof bytes); }
    SEModuleDescriptor* d() { return reinterpret_cast<SEModuleDescriptor*>(bytes); }
    // Aligned because the bytes are used as a descriptor with pointer members. The 64 bytes after
    // the record still hold the fill pattern unless the module writes past the end.
    alignas(16) unsigned char bytes[sizeof(SEModuleDescriptor) + 64];
    unsigned char fill;
};

// Answers `max` when no NUL was found, and callers compare with that. The length is tested before
// the byte is read, so s[max] itself is not touched.
size_t Strnlen(const char* s, size_t max) {
    size_t n = 0;
    while (n < max && s[n] != '\0') ++n;
    return n;
}

// The first three rules make their own calls with several indices and fill patterns. The rest
// judge one shared call for module 0, made below them.
void CheckDescriptor(const Rule& rule, CheckContext& ctx, const sehost::ModuleApi& api, Outcome& out) {
    HostBox host(api);
    const std::string id = rule.id;
    if (id == "descriptor.other-indices") {
        // Index 0 is the one module there is. The neighbours, a larger number and both ends of the
        // range must be refused with 0.
        for (int32_t index : {1, 2, 100, -1, INT_MIN, INT_MAX}) {
            DescriptorBuffer b(0xA5);
            const int32_t answer = host->GetModuleProperties(index, b.d());
            if (answer != 0) out.Fail(Fmt("module index %d answers %d", index, answer));
        }
        return;
    }
    if (id == "descriptor.framework-version") {
        // The framework version has to be written for refused indices too. Two fill patterns are
        // used because a field left untouched could match the expected value by chance under one
        // of them, but not under both.
        for (unsigned char fill : {0xA5, 0x00}) {
            for (int32_t index : {0, 1, -1, INT_MAX}) {
                DescriptorBuffer b(fill);
                host->GetModuleProperties(index, b.d());
                if (b.d()->frameworkVersion != SE_FRAMEWORK_VERSION)
                    out.Fail(Fmt("module index %d leaves frameworkVersion %d", index, b.d()->frameworkVersion));
            }
        }
        return;
    }
    if (id == "descriptor.no-stray-bytes") {
        struct Field {
            size_t offset, size;
        };
        // The framework version must stay last in this table: the loop below starts at entry 4 for
        // a refused index, which makes it the one field such a call may change.
        const Field all[] = {{offsetof(SEModuleDescriptor, identifier), sizeof(void*)},
                             {offsetof(SEModuleDescriptor, displayName), sizeof(void*)},
                             {offsetof(SEModuleDescriptor, aboutText), sizeof(void*)},
                             {offsetof(SEModuleDescriptor, propertyBits), 4},
                             {offsetof(SEModuleDescriptor, frameworkVersion), 4}};
        // The two patterns are bitwise opposites. A stray write that happens to store the fill
        // byte is invisible under one pattern and shows under the other.
        for (unsigned char fill : {0xA5, 0x5A}) {
            for (int32_t index : {0, 1, -1}) {
                DescriptorBuffer b(fill);
                host->GetModuleProperties(index, b.d());
                for (size_t at = 0; at < sizeof b.bytes; ++at) {
                    bool field = false;
                    for (size_t f = index == 0 ? 0 : 4; f < 5; ++f)
                        field |= at >= all[f].offset && at < all[f].offset + all[f].size;
                    if (!field && b.bytes[at] != fill) {
                        out.Fail(Fmt("module index %d changes byte %zu (0x%02x to 0x%02x), outside the fields it "
                                     "writes",
                                     index, at, fill, b.bytes[at]));
                        // One finding per buffer is enough; a larger overwrite would otherwise
                        // report every byte it touched.
                        break;
                    }
                }
            }
        }
        return;
    }

    // Filled with zeros, so a text pointer the module does not set reads as null and is caught by
    // the tests below.
    DescriptorBuffer b(0);
    const int32_t answer = host->GetModuleProperties(0, b.d());
    const SEModuleDescriptor& d = *b.d();
    if (id == "descriptor.module0") {
        if (answer != 1) out.Fail(Fmt("module index 0 answers %d", answer));
        if (d.identifier == nullptr) out.Fail("identifier is null");
        if (d.displayName == nullptr) out.Fail("displayName is null");
        if (d.aboutText == nullptr) out.Fail("aboutText is null");
        return;
    }
    // The remaining rules read the texts or the property bits of module 0. Without a complete
    // descriptor they fail here, before a null text could be read.
    if (answer != 1 || !d.identifier || !d.displayName || !d.aboutText) {
        out.Fail("module 0 has no descriptor");
        return;
    }
    const size_t kMax = 65536;
    if (id == "descriptor.texts") {
        const struct {
            const char* name;
            const char* text;
        } texts[] = {{"identifier", d.identifier}, {"displayName", d.displayName}, {"aboutText", d.aboutText}};
        for (const auto& t : texts) {
            // The search is bounded, so n == kMax means that no NUL was found in that range. An
            // empty text is a finding for the identifier and the display name; the about text is
            // let through, recognised by its pointer.
            const size_t n = Strnlen(t.text, kMax);
            if (n == kMax) out.Fail(Fmt("%s has no NUL within 64 KiB", t.name));
            else if (n == 0 && t.text != d.aboutText) out.Fail(Fmt("%s is empty", t.name));
        }
        return;
    }
    if (id == "descriptor.about-lines") {
        const std::string about(d.aboutText, Strnlen(d.aboutText, kMax));
        if (about.find('\r') != std::string::npos)
            out.Fail(Fmt("the about text has a carriage return at offset %zu", about.find('\r')));
        // Line feeds inside the text are accepted and a last one is not: "a\nb" passes and
        // "a\nb\n" fails. The test for emptiness has to come first, as back() on an empty string
        // is undefined.
        if (!about.empty() && about.back() == '\n') out.Fail("the about text ends with a line feed");
        return;
    }
    if (id == "descriptor.identifier") {
        // The comparison is exact, including upper and lower case. A module copied to another file
        // name therefore fails this rule although its content is unchanged.
        const std::string stem = FileStem(ctx.file);
        const std::string identifier(d.identifier, Strnlen(d.identifier, kMax));
        if (identifier != stem)
            out.Fail("identifier '" + identifier + "' is not the file's name without extension, '" + stem + "'");
        return;
    }
    if (id == "descriptor.property-bits") {
        if (d.propertyBits != SE_PROPERTY_BITS) out.Fail(Fmt("propertyBits reads 0x%x", d.propertyBits));
        return;
    }
}

// ---------------------------------------------------------------------------
// factory and records

void CheckFactory(const Rule& rule, const sehost::ModuleApi& api, Outcome& out) {
    const std::string id = rule.id;
    HostBox host(api);
    if (id == "factory.null-answers") {
        // In each row the index, the type or both are invalid. The rows with index 0 show that the
        // type is checked too, and the others that a valid type does not excuse a wrong index.
        const struct {
            int32_t index, type;
        } cases[] = {{1, MT_DSP},       {1, MT_GUI}, {-1, MT_DSP}, {-1, MT_GUI}, {INT_MAX, MT_GUI},
                     {INT_MIN, MT_DSP}, {0, 0},      {0, 3},       {0, -1},      {0, 100},
                     {0, INT_MIN},      {0, INT_MAX}};
        for (const auto& c : cases) {
            // Taken before the request, because a refused request must also leave the host alone,
            // not just answer null.
            const size_t from = host->log().size();
            void* record = host->MakeModule(c.index, c.type, 0x1234);
            if (record != nullptr) {
                out.Fail(Fmt("makeModule(%d, %d) answers a record", c.index, c.type));
                host.abandoned = true;  // nobody knows what it is; leave it
            }
            if (CountCallbacks(*host, from) != 0) out.Fail(Fmt("makeModule(%d, %d) calls the host", c.index, c.type));
        }
        return;
    }
    if (id == "factory.distinct") {
        DspHalf* d1 = host->MakeDsp(1);
        DspHalf* d2 = host->MakeDsp(2);
        GuiHalf* g1 = host->MakeGui(3);
        GuiHalf* g2 = host->MakeGui(4);
        if (!d1 || !d2 || !g1 || !g2) {
            out.Fail("makeModule(0, MT_DSP or MT_GUI) answers null");
            host.abandoned = true;
            return;
        }
        const void* records[] = {d1->record(), d2->record(), g1->record(), g2->record()};
        const void* objects[] = {d1->record()->object, d2->record()->object, g1->record()->object,
                                 g2->record()->object};
        const char* names[] = {"DSP half 1", "DSP half 2", "GUI half 1", "GUI half 2"};
        // Compares the six pairs of the four halves, across kinds as well as within one. Records
        // must differ in every pair; a null back pointer is left out here because the record rules
        // report it.
        for (int i = 0; i < 4; ++i)
            for (int j = i + 1; j < 4; ++j) {
                if (records[i] == records[j]) out.Fail(Fmt("%s and %s share a record", names[i], names[j]));
                if (objects[i] == objects[j] && objects[i] != nullptr)
                    out.Fail(Fmt("%s and %s share a back pointer", names[i], names[j]));
            }
        // Destroying the host closes each half through its record. Two halves sharing one record
        // would be closed twice, and a null dispatcher cannot be called.
        if (out.failed || !d1->record()->dispatcher || !g1->record()->dispatcher) host.abandoned = true;
        return;
    }

    const bool dsp = id.compare(0, 4, "dsp.") == 0;
    // Cuts the first eleven characters, which turns "dsp.record.magic" into "magic". The prefix of
    // the GUI rules must have the same length for this to work on them.
    const std::string field = id.substr(std::strlen("dsp.record."));
    // The values go in as the host value and must come back in full. With a 64-bit intptr_t, -1
    // has all 64 bits set, so a module that keeps 32 bits and widens them without sign would
    // return 0xffffffff and fail.
    for (intptr_t value : {static_cast<intptr_t>(0x12345678), static_cast<intptr_t>(0), static_cast<intptr_t>(1),
                           static_cast<intptr_t>(-1), static_cast<intptr_t>(0x7FFFFFFF)}) {
        void* raw = host->MakeModule(0, dsp ? MT_DSP : MT_GUI, value);
        if (raw == nullptr) {
            out.Fail(Fmt("makeModule(0, %d) answers null", dsp ? MT_DSP : MT_GUI));
            return;
        }
        // The record is read only here; the half is never driven (it may not be
        // a record at all), so the host is left without closing it.
        host.abandoned = true;
        // `field` selects which members are judged, so one broken member fails its own rule and
        // not its neighbours'. Both kinds of record are tested the same way, but the GUI record
        // has no process or event entry.
        if (dsp) {
            const SEModuleRecord& r = *static_cast<const SEModuleRecord*>(raw);
            if (field == "magic" && r.magic != SE_MODULE_MAGIC) out.Fail(Fmt("magic reads 0x%08x", r.magic));
            if (field == "version" && r.version != 1) out.Fail(Fmt("version reads %d", r.version));
            if (field == "host-value" && r.hostValue != value)
                out.Fail("hostValue reads " + Hex(static_cast<uintptr_t>(r.hostValue)) + " for " +
                         Hex(static_cast<uintptr_t>(value)));
            if (field == "back-pointer" && r.object == nullptr) out.Fail("object is null");
            if (field == "reserved") {
                if (r.spare != 0) out.Fail(Fmt("spare reads 0x%x", r.spare));
                for (int i = 0; i < 4; ++i)
                    if (r.reserved[i] != 0) out.Fail(Fmt("reserved word %d reads 0x%x", i, r.reserved[i]));
            }
            if (field == "entries") {
                if (r.dispatcher == nullptr) out.Fail("dispatcher is null");
                if (r.process == nullptr) out.Fail("process is null");
                if (r.event == nullptr) out.Fail("event is null");
            }
        } else {
            const SEGUIRecord& r = *static_cast<const SEGUIRecord*>(raw);
            if (field == "magic" && r.magic != SE_GUI_MAGIC) out.Fail(Fmt("magic reads 0x%08x", r.magic));
            if (field == "version" && r.version != 1) out.Fail(Fmt("version reads %d", r.version));
            if (field == "host-value" && r.hostValue != value)
                out.Fail("hostValue reads " + Hex(static_cast<uintptr_t>(r.hostValue)) + " for " +
                         Hex(static_cast<uintptr_t>(value)));
            if (field == "back-pointer" && r.object == nullptr) out.Fail("object is null");
            if (field == "reserved")
                for (int i = 0; i < 5; ++i)
                    if (r.reserved[i] != 0) out.Fail(Fmt("reserved word %d reads 0x%x", i, r.reserved[i]));
            if (field == "entries" && r.dispatcher == nullptr) out.Fail("dispatcher is null");
        }
        // Stops after the first host value that fails; a wrong magic, for instance, would
        // otherwise be reported once for each of the five values.
        if (out.failed) return;
    }
}

// ---------------------------------------------------------------------------
// DSP half

void CheckDsp(const Rule& rule, CheckContext& ctx, const sehost::ModuleApi& api, Outcome& out) {
    const std::string id = rule.id;
    HostBox host(api);
    DspHalf* dsp = host->MakeDsp();
    if (dsp == nullptr) {
        out.Fail("makeModule(0, MT_DSP) answers null");
        return;
    }
    // The number of descriptions is also the first index that was refused when the table was read.
    // The numbering and untouched rules below build on that.
    const int32_t count = static_cast<int32_t>(ctx.pins.size());

    if (id == "dsp.describe.numbering") {
        // Runs up to and including `count`, so the first refused index is asked again along with
        // the described ones. Any answer besides exactly 0 or 1 is a finding, even one that would
        // count as true.
        for (int32_t i = 0; i <= count; ++i) {
            SEPinProperties p;
            std::memset(&p, 0, sizeof p);
            const intptr_t a = dsp->Dispatch(DSPOP_DESCRIBE_PIN, i, 0, &p);
            if (a != 0 && a != 1) out.Fail(Fmt("index %d answers %lld, not 0 or 1", i, static_cast<long long>(a)));
        }
        if (count >= 1024) out.Fail("more than 1024 descriptions");
        // Looks for descriptions behind the end. With 10 pins it asks indices 11 to 266; an answer
        // there would mean pins that a host stopping at the first 0 does not see.
        for (int32_t i = count + 1; i <= count + 256; ++i) {
            SEPinProperties p;
            std::memset(&p, 0, sizeof p);
            if (dsp->Dispatch(DSPOP_DESCRIBE_PIN, i, 0, &p) != 0)
                out.Fail(Fmt("index %d is described after index %d answered 0 (a gap)", i, count));
        }
        for (int32_t i : {-1, -2, INT_MIN}) {
            SEPinProperties p;
            std::memset(&p, 0, sizeof p);
            if (dsp->Dispatch(DSPOP_DESCRIBE_PIN, i, 0, &p) != 0) out.Fail(Fmt("index %d is described", i));
        }
        out.Note(Fmt("%d descriptions", count));
        return;
    }
    if (id == "dsp.describe.false-untouched") {
        // Three patterns are needed because a write can go unnoticed when it stores the fill
        // itself: a module that clears the record before refusing shows under 0xA5 and 0x5A, but
        // not under 0x00.
        for (unsigned char fill : {0xA5, 0x5A, 0x00}) {
            for (int32_t i : {count, count + 1, count + 100, -1, INT_MIN, INT_MAX}) {
                unsigned char bytes[sizeof(SEPinProperties) + 32];
                std::memset(bytes, fill, sizeof bytes);
                if (dsp->Dispatch(DSPOP_DESCRIBE_PIN, i, 0, bytes) != 0) continue;  // numbering's matter
                for (size_t at = 0; at < sizeof bytes; ++at)
                    if (bytes[at] != fill) {
                        out.Fail(Fmt("index %d answers 0 but changes byte %zu of the host's record", i, at));
                        break;
                    }
            }
        }
        return;
    }
    if (id == "dsp.describe.fields") {
        // The spare fields are compared with what they held before the call. A module that stores
        // 0 there escapes the zero fill and is caught by 0xA5.
        for (unsigned char fill : {0xA5, 0x00}) {
            for (int32_t i = 0; i < count; ++i) {
                unsigned char bytes[sizeof(SEPinProperties) + 32];
                std::memset(bytes, fill, sizeof bytes);
                SEPinProperties before;
                std::memcpy(&before, bytes, sizeof before);
                dsp->Dispatch(DSPOP_DESCRIBE_PIN, i, 0, bytes);
                SEPinProperties after;
                std::memcpy(&after, bytes, sizeof after);
                // The 32 bytes behind the record belong to the host, so a module built with a
                // larger record shows up here.
                for (size_t at = sizeof(SEPinProperties); at < sizeof bytes; ++at)
                    if (bytes[at] != fill) {
                        out.Fail(Fmt("pin %d writes byte %zu, past the record's end", i, at));
                        break;
                    }
                if (after.spare1 != before.spare1) out.Fail(Fmt("pin %d writes spare1 (0x%x)", i, after.spare1));
                if (after.spare2 != before.spare2) out.Fail(Fmt("pin %d writes spare2 (0x%x)", i, after.spare2));
            }
        }
        return;
    }
    if (id == "dsp.describe.texts") {
        for (int32_t i = 0; i < count; ++i) {
            const SEPinProperties& p = ctx.pins[static_cast<size_t>(i)];
            // A name is required and a missing `valueText` is accepted. Both are searched up to a
            // limit, a shorter one for names.
            if (p.name == nullptr) out.Fail(Fmt("pin %d has no name", i));
            else if (Strnlen(p.name, 4096) == 4096) out.Fail(Fmt("pin %d's name has no NUL within 4 KiB", i));
            if (p.valueText != nullptr && Strnlen(p.valueText, 65536) == 65536)
                out.Fail(Fmt("pin %d's valueText has no NUL within 64 KiB", i));
        }
        return;
    }
    if (id == "dsp.describe.patch-store") {
        for (int32_t i = 0; i < count; ++i) {
            const SEPinProperties& p = ctx.pins[static_cast<size_t>(i)];
            // The rule concerns pins that are stored with the patch and are not outputs. One of
            // the two flags is enough: PATCH_STORE with IO_PRIVATE passes, PATCH_STORE alone on an
            // input does not.
            if ((p.flags & IO_PATCH_STORE) != 0 && (p.flags & IO_PRIVATE) == 0 &&
                (p.flags & IO_UI_COMMUNICATION) == 0 && p.direction != DR_OUT)
                out.Fail(Fmt("pin %d ('%s') is an input stored with the patch (flags 0x%x) without IO_PRIVATE or "
                             "IO_UI_COMMUNICATION",
                             i, p.name ? p.name : "", p.flags));
        }
        return;
    }
    if (id == "dsp.lifecycle") {
        // Tells the host side how many DSP pins exist before the half can ask. This is the count
        // from GetsDspPin and not the number of descriptions.
        dsp->pin_count = ctx.dsp_pins;
        const void* record = dsp->record();
        auto expect = [&](intptr_t got, intptr_t want, const char* what) {
            if (got != want)
                out.Fail(Fmt("%s answers %lld, not %lld", what, static_cast<long long>(got),
                             static_cast<long long>(want)));
        };
        // Rate and block size go in before DSPOP_OPEN, so the half knows both when it opens. The
        // order of the following steps is part of what the rule tests.
        expect(dsp->Dispatch(DSPOP_SET_SAMPLE_RATE, 0, 0, nullptr, 48000.0f), 0, "DSPOP_SET_SAMPLE_RATE");
        expect(dsp->Dispatch(DSPOP_SET_BLOCK_SIZE, 0, 256), 0, "DSPOP_SET_BLOCK_SIZE");
        for (int32_t i = 0; i < count; ++i) {
            SEPinProperties p;
            std::memset(&p, 0, sizeof p);
            expect(dsp->Dispatch(DSPOP_DESCRIBE_PIN, i, 0, &p), 1, "DSPOP_DESCRIBE_PIN");
        }
        expect(dsp->Open(), 0, "DSPOP_OPEN");
        // Looked at after opening and not before, because a half may exchange its process entry
        // while it runs; what counts is that there is one to call now.
        if (dsp->record()->process == nullptr) {
            out.Fail("after DSPOP_OPEN the record's process entry is null");
        } else {
            for (int block = 0; block < 8; ++block) {
                dsp->Process();
                // One clock value is used for the whole block, so the events and the later jump to
                // the next block agree even if the host's clock is changed by a delivery.
                const uint32_t now = dsp->sample_clock;
                for (int32_t type : {int32_t{EV_TIMED_MESSAGE}, 1, 6, 22}) {
                    SEEvent e{now, type, 5, 7, 0, 0};
                    dsp->Deliver(e);
                }
                // Each DSP pin gets a status event in each block. The status runs 0, 1, 2, 0 and
                // so on over the eight blocks, and the pin number travels in the event's data
                // field.
                for (int32_t pin = 0; pin < ctx.dsp_pins; ++pin) {
                    SEEvent e{now, EV_PIN_STATUS, block % 3, 0, pin, 0};
                    dsp->Deliver(e);
                }
                // now + 255 is the last sample of a 256-sample block. Events the half posted for
                // the next block stay queued until the clock has moved there.
                dsp->RunUntil(now + 255);  // what the half posted, at its time
                dsp->sample_clock = now + 256;
            }
        }
        // Starts at log position 0, since this host has served no other half. It runs before the
        // close, while the record is still valid.
        CheckDspCallbacks(*host, 0, record, out, "lifecycle");
        for (const Call& c : host->log())
            if (!c.returned) out.Fail(Fmt("a call (opcode %d) never returned", c.opcode));
        expect(dsp->Close(), 1, "DSPOP_CLOSE");
        return;
    }
    if (id == "dsp.unknown-opcodes") {
        dsp->pin_count = ctx.dsp_pins;
        // The same opcodes are sent to a closed and to an open half, because a half may have more
        // to react with once it is open. Index, value and float are non-zero, so a handler that
        // looks at them has something to act on.
        for (int phase = 0; phase < 2; ++phase) {
            if (phase == 1) dsp->Open();
            for (int32_t op : kDspUnknown) {
                const size_t from = host->log().size();
                const intptr_t a = dsp->Dispatch(op, 3, 7, nullptr, 0.5f);
                if (a != 0)
                    out.Fail(Fmt("opcode %d %s answers %lld", op, phase ? "after DSPOP_OPEN" : "before DSPOP_OPEN",
                                 static_cast<long long>(a)));
                const size_t calls = CountCallbacks(*host, from);
                if (calls != 0)
                    out.Fail(Fmt("opcode %d %s calls the host %zu times", op,
                                 phase ? "after DSPOP_OPEN" : "before DSPOP_OPEN", calls));
            }
        }
        return;
    }
}

// ---------------------------------------------------------------------------
// GUI half

// Runs start and three rounds of notifications of every pin on a fresh half;
// answers the trace of its host calls.
std::vector<std::string> NotifyRun(Host& host, const CheckContext& ctx, Outcome& out) {
    // Makes a new half on the host it is given, so a caller can run it twice on one host.
    // Positions in the log keep the two runs apart.
    GuiHalf* gui = host.MakeGui();
    if (gui == nullptr) {
        out.Fail("makeModule(0, MT_GUI) answers null");
        return {};
    }
    const int n = static_cast<int>(ctx.pins.size());
    SetUpGuiPins(gui, ctx);
    SetScenario(gui, ctx, 0);
    // Taken before the start, so the trace that is compared later includes what the half does on
    // GUIOP_START.
    const size_t from = host.log().size();
    gui->Start(true);
    for (int k = 0; k < 3; ++k) {
        for (int32_t i = 0; i < n; ++i) {
            // The values are set again before each notification and not once per round. Whatever
            // the half changed during the previous one, it meets the scenario's values.
            SetScenario(gui, ctx, k);
            const size_t at = host.log().size();
            const int32_t a = gui->PinChanged(i);
            if (a != 0) out.Fail(Fmt("GUIOP_PIN_CHANGED for pin %d answers %d", i, a));
            CheckGuiCallbacks(host, at, gui->record(), n, out, Fmt("notification of pin %d", i));
        }
    }
    // The trace is taken before the close, so host calls made while closing are not part of the
    // comparison.
    std::vector<std::string> trace = Trace(host, from);
    gui->Close();
    return trace;
}

void CheckGui(const Rule& rule, CheckContext& ctx, const sehost::ModuleApi& api, Outcome& out) {
    const std::string id = rule.id;
    const int n = static_cast<int>(ctx.pins.size());
    HostBox host(api);
    if (id == "gui.pin-change") {
        // Two new halves get the same values in the same order. If their traces differ, behaviour
        // depends on something besides the pins, such as unset memory or state shared between
        // halves.
        const std::vector<std::string> a = NotifyRun(*host, ctx, out);
        const std::vector<std::string> b = NotifyRun(*host, ctx, out);
        if (a != b) {
            // Finds the first position where the traces part. If one is merely shorter, k ends at
            // its length and "nothing" stands for the missing call.
            size_t k = 0;
            while (k < a.size() && k < b.size() && a[k] == b[k]) ++k;
            out.Fail(Fmt("two fresh halves given the same pin values differ at host call %zu: %s against %s", k,
                         k < a.size() ? a[k].c_str() : "nothing", k < b.size() ? b[k].c_str() : "nothing"));
        }
        out.Note(Fmt("%d pins, %zu host calls per run", n, a.size()));
        return;
    }
    GuiHalf* gui = host->MakeGui();
    if (gui == nullptr) {
        out.Fail("makeModule(0, MT_GUI) answers null");
        return;
    }
    SetUpGuiPins(gui, ctx);
    SetScenario(gui, ctx, 0);
    if (id == "gui.start") {
        // Both calls go to the same half, so the second one also tests starting a half that has
        // already been started.
        for (bool flag : {false, true}) {
            const size_t from = host->log().size();
            const int32_t a = gui->Start(flag);
            if (a != 0) out.Fail(Fmt("GUIOP_START with flag %d answers %d", flag ? 1 : 0, a));
            CheckGuiCallbacks(*host, from, gui->record(), n, out, Fmt("GUIOP_START with flag %d", flag ? 1 : 0));
        }
        return;
    }
    if (id == "gui.unknown-opcodes") {
        for (int phase = 0; phase < 2; ++phase) {
            if (phase == 1) gui->Start(true);
            for (int32_t op : kGuiUnknown) {
                const size_t from = host->log().size();
                const int32_t a = gui->Dispatch(op, 3, 7, nullptr, 0.5f);
                if (a != 0) out.Fail(Fmt("opcode %d answers %d", op, a));
                const size_t calls = CountCallbacks(*host, from);
                if (calls != 0) out.Fail(Fmt("opcode %d calls the host %zu times", op, calls));
            }
        }
        return;
    }
    if (id == "gui.close") {
        // Both halves exist before either closes, so no record address is
        // reused while the log is read.
        GuiHalf* used = host->MakeGui();
        if (used == nullptr) {
            out.Fail("makeModule(0, MT_GUI) answers null");
            return;
        }
        // Kept as an address for comparing log entries; after the close it must not be read
        // through.
        const void* fresh = gui->record();
        const int32_t a = gui->Close();
        if (a != 1) out.Fail(Fmt("GUIOP_CLOSE on a fresh half answers %d", a));
        SetUpGuiPins(used, ctx);
        SetScenario(used, ctx, 1);
        used->Start(true);
        for (int32_t i = 0; i < n; ++i) used->PinChanged(i);
        const void* record = used->record();
        const int32_t b = used->Close();
        if (b != 1) out.Fail(Fmt("GUIOP_CLOSE after start and notifications answers %d", b));
        // Nothing in the log may name a record after its close returned.
        bool closed_fresh = false, closed_used = false;
        // Walks the log in order and remembers which halves have closed. From then on, a host call
        // carrying such a record is a finding.
        for (const Call& c : host->log()) {
            if (c.direction == Direction::ModuleToHost && ((closed_fresh && c.record == fresh) ||
                                                           (closed_used && c.record == record)))
                out.Fail("a host call carries the record of a closed half");
            if (c.direction == Direction::HostToModule && c.opcode == GUIOP_CLOSE && c.returned) {
                closed_fresh |= c.record == fresh;
                closed_used |= c.record == record;
            }
        }
        return;
    }
    if (id == "gui.reentrant-notify") {
        gui->Start(true);
        const int kDepth = 8;
        int depth = 0, deepest = 0;
        bool too_deep = false;
        // Sends a notification from inside the half's own host call. A half that defers nested
        // changes makes no host call for them and stays at depth 1; one that handles them at once
        // goes down a level for each call it makes.
        host->on_callback = [&](const Call& c, void*) -> std::optional<intptr_t> {
            if (c.record != gui->record() || n == 0) return std::nullopt;
            // Ends the descent at eight levels. Without it, a half that answers each notification
            // with a host call would recurse until the stack runs out.
            if (depth >= kDepth) {
                too_deep = true;
                return std::nullopt;
            }
            ++depth;
            deepest = depth > deepest ? depth : deepest;
            // Some host calls carry an index that is no pin; pin 0 stands in for those, so that
            // the notification itself is valid.
            gui->PinChanged(c.index >= 0 && c.index < n ? c.index : 0);
            --depth;
            return std::nullopt;
        };
        for (int32_t i = 0; i < n && !too_deep; ++i) {
            SetScenario(gui, ctx, i);
            const int32_t a = gui->PinChanged(i);
            if (a != 0) out.Fail(Fmt("GUIOP_PIN_CHANGED for pin %d answers %d", i, a));
        }
        // The hook refers to `depth` and other locals that end before the host does. The host
        // closes the half when it is destroyed, and a host call at that moment would reach
        // variables that no longer exist.
        host->on_callback = nullptr;
        if (too_deep)
            out.Fail(Fmt("notifications sent from inside the half's host calls nest %d levels deep: the half takes "
                         "each one at once, with no guard against re-entry",
                         kDepth));
        else out.Note(Fmt("deepest nesting %d", deepest));
        return;
    }
}

// ---------------------------------------------------------------------------
// real time

void ReportCounts(const probe::Counts& c, const char* during, Outcome& out) {
    // Releases are not judged here, only allocations and locks. They are counted all the same and
    // matter to the leak check.
    if (c.allocations > 0) out.Fail(Fmt("%ld allocations during %s", c.allocations, during));
    if (c.locks > 0) out.Fail(Fmt("%ld lock calls during %s", c.locks, during));
}

void CheckRealTime(const Rule& rule, CheckContext& ctx, const sehost::ModuleApi& api, Outcome& out) {
    // A probe that cannot count would report zero and let every module pass, so it must prove
    // itself first. An empty string means that it works.
    const std::string why = probe::SelfTest();
    if (!why.empty()) {
        out.Fail(why);
        return;
    }
    const std::string id = rule.id;
    HostBox host(api);
    // Reserves room for 65536 entries ahead of the measurement, so that logging the calls does not
    // itself have to allocate while the probe counts.
    host->ReserveLog(1 << 16);
    if (id == "rt.gui-notify") {
        GuiHalf* gui = host->MakeGui();
        if (gui == nullptr) return out.Fail("makeModule(0, MT_GUI) answers null");
        SetUpGuiPins(gui, ctx);
        // Starting may allocate, so it happens before the probe does. The same holds for
        // DSPOP_OPEN in the two DSP rules below.
        gui->Start(true);
        probe::Start();
        for (int k = 0; k < 4; ++k)
            for (int32_t i = 0; i < static_cast<int32_t>(ctx.pins.size()); ++i) {
                SetScenario(gui, ctx, k);
                gui->PinChanged(i);
            }
        ReportCounts(probe::Stop(), "GUI pin notifications", out);
        return;
    }
    DspHalf* dsp = host->MakeDsp();
    if (dsp == nullptr) return out.Fail("makeModule(0, MT_DSP) answers null");
    dsp->pin_count = ctx.dsp_pins;
    dsp->Open();
    if (id == "rt.process") {
        probe::Start();
        for (int block = 0; block < 64; ++block) {
            dsp->Process();
            // Each call works on the next 256 samples, so the half sees time move on as in real
            // playback and not the same block 64 times.
            dsp->sample_clock += 256;
        }
        ReportCounts(probe::Stop(), "64 process calls", out);
        return;
    }
    if (id == "rt.events") {
        probe::Start();
        // Delivers events with no process call in between, so that what is counted comes from
        // event handling alone. The clock still moves by 64 samples per round.
        for (int k = 0; k < 16; ++k) {
            const uint32_t now = dsp->sample_clock;
            for (int32_t type : {int32_t{EV_TIMED_MESSAGE}, 1, 22}) dsp->Deliver(SEEvent{now, type, k, k, 0, 0});
            for (int32_t pin = 0; pin < ctx.dsp_pins; ++pin) dsp->Deliver(SEEvent{now, EV_PIN_STATUS, k % 3, 0, pin, 0});
            dsp->sample_clock += 64;
        }
        ReportCounts(probe::Stop(), "event delivery", out);
        return;
    }
}

// ---------------------------------------------------------------------------
// robustness

struct DspRecordCopy {
    explicit DspRecordCopy(const SEModuleRecord& r) : r(r) {}
    // Answers the first difference as text, or "" when the record is intact. `process` may point
    // elsewhere as long as it is not null, since a half can switch its process function while
    // running; the other members named here must stay fixed.
    std::string Compare(const SEModuleRecord& now) const {
        if (now.magic != r.magic) return Fmt("magic changed to 0x%08x", now.magic);
        if (now.version != r.version) return Fmt("version changed to %d", now.version);
        if (now.hostValue != r.hostValue) return "hostValue changed";
        if (now.object != r.object) return "object changed";
        if (now.dispatcher != r.dispatcher) return "dispatcher changed";
        if (now.event != r.event) return "event changed";
        if (now.process == nullptr) return "process became null";
        return "";
    }
    SEModuleRecord r;
};

// The same comparison for a GUI record, which has one entry point. The reserved words are not
// compared.
std::string GuiRecordChange(const SEGUIRecord& was, const SEGUIRecord& now) {
    if (now.magic != was.magic) return Fmt("magic changed to 0x%08x", now.magic);
    if (now.version != was.version) return Fmt("version changed to %d", now.version);
    if (now.hostValue != was.hostValue) return "hostValue changed";
    if (now.object != was.object) return "object changed";
    if (now.dispatcher != was.dispatcher) return "dispatcher changed";
    return "";
}

// One random step on a running DSP half; answers its description.
std::string RandomDspStep(Random& rng, DspHalf* dsp, int32_t count, bool open) {
    static const float kRates[] = {22050.0f, 44100.0f, 48000.0f, 96000.0f, 192000.0f};
    // Cases 0 to 5 may be sent to a half that is not open yet; 6 to 10 process, deliver events or
    // use what the open half posted. A new case for a closed half must go into the first group and
    // both limits must be raised.
    const uint32_t pick = rng.Below(open ? 11 : 6);
    switch (pick) {
        case 0: {
            // Goes a little beyond both ends of the table. With 10 descriptions the draw is 0 to
            // 13 and the index -2 to 11, so refused indices are asked too.
            const int32_t i = static_cast<int32_t>(rng.Below(static_cast<uint32_t>(count) + 4)) - 2;
            SEPinProperties p;
            std::memset(&p, 0, sizeof p);
            dsp->Dispatch(DSPOP_DESCRIBE_PIN, i, 0, &p);
            return Fmt("DSPOP_DESCRIBE_PIN %d", i);
        }
        case 1: {
            const float rate = kRates[rng.Below(5)];
            dsp->Dispatch(DSPOP_SET_SAMPLE_RATE, 0, rng.AnyInt(), nullptr, rate);
            return Fmt("DSPOP_SET_SAMPLE_RATE %g", rate);
        }
        case 2: {
            const int32_t size = static_cast<int32_t>(rng.Below(4096)) + 1;
            dsp->Dispatch(DSPOP_SET_BLOCK_SIZE, 0, size, nullptr, rng.AnyFloat());
            return Fmt("DSPOP_SET_BLOCK_SIZE %d", size);
        }
        case 3: {
            const int32_t op = kDspUnknown[rng.Below(sizeof kDspUnknown / sizeof kDspUnknown[0])];
            // The declarators run from left to right, so index and value are drawn in a fixed
            // order. Two draws within one argument list would have no guaranteed order, and a seed
            // could replay differently with another compiler.
            const int32_t index = rng.AnyInt(), value = rng.AnyInt();
            dsp->Dispatch(op, index, value, nullptr, rng.AnyFloat());
            return Fmt("opcode %d (%d, %d)", op, index, value);
        }
        case 4: {
            const int32_t index = rng.AnyInt();
            dsp->Dispatch(DSPOP_NOTIFY, index);
            return Fmt("DSPOP_NOTIFY %d", index);
        }
        case 5: {
            const int32_t index = rng.AnyInt(), value = rng.AnyInt();
            dsp->Dispatch(DSPOP_HOST_MESSAGE, index, value, nullptr);
            return Fmt("DSPOP_HOST_MESSAGE (%d, %d)", index, value);
        }
        case 6:
        case 7: {
            // Moves forward by up to 2047 samples, which is unrelated to the announced block size.
            // The clock is unsigned and simply wraps at its end.
            dsp->sample_clock += rng.Below(2048);
            dsp->Process();
            return Fmt("process at clock %u", dsp->sample_clock);
        }
        case 8: {
            const uint32_t now = dsp->sample_clock;
            static const int32_t kTypes[] = {EV_TIMED_MESSAGE, EV_PIN_STATUS, 1, 6, 22, 100, -1};
            int32_t type = kTypes[rng.Below(7)];
            intptr_t data = 0;
            if (type == EV_PIN_STATUS) {
                const int32_t pins = dsp->pin_count;
                // A status event has to name an existing pin. When the module has no DSP pins
                // there is none to name, so the event is turned into one of type 1.
                if (pins <= 0) type = 1;
                else data = static_cast<intptr_t>(rng.Below(static_cast<uint32_t>(pins)));
            }
            const int32_t v1 = rng.AnyInt(), v2 = rng.AnyInt();
            dsp->Deliver(SEEvent{now, type, v1, v2, data, 0});
            return Fmt("event type %d (%d, %d, %lld) at clock %u", type, v1, v2, static_cast<long long>(data), now);
        }
        case 9: {
            // Delivers what was posted up to 4095 samples ahead while `sample_clock` stays put, so
            // later steps may start before the time that was reached.
            const uint32_t until = dsp->sample_clock + rng.Below(4096);
            dsp->RunUntil(until);
            return Fmt("posted events until clock %u", until);
        }
        default: {
            // Changes what the host will answer to the half's later idle, send and query calls. A
            // half must not count on particular answers.
            dsp->idle_answer = rng.AnyInt();
            dsp->send_answer = rng.AnyInt();
            dsp->query_answer = rng.AnyInt();
            dsp->base_clocks[0] = dsp->sample_clock - rng.Below(64);
            dsp->Dispatch(DSPOP_GET_PROCESS_MEMBER);
            return "new host answers, DSPOP_GET_PROCESS_MEMBER";
        }
    }
}

// Each round gives a new half a random script of steps and checks the host calls and the record
// after each. The outcome stops the loops at the first failing step, whose seed, round and step
// number are enough to repeat it.
void RandomDsp(const Rule& rule, CheckContext& ctx, const sehost::ModuleApi& api, Outcome& out) {
    const uint64_t seed = ctx.seed;
    Random rng(RuleSeed(seed, rule.id));
    Digest digest;
    long steps = 0;
    const int32_t count = static_cast<int32_t>(ctx.pins.size());
    for (int round = 0; round < ctx.rounds && !out.failed; ++round) {
        HostBox host(api);
        DspHalf* dsp = host->MakeDsp(static_cast<intptr_t>(rng.Below(1u << 30)));
        if (dsp == nullptr) return out.Fail("makeModule(0, MT_DSP) answers null");
        dsp->pin_count = ctx.dsp_pins;
        // The clock may start anywhere in its 32 bits, so some rounds run across the wrap to 0.
        dsp->sample_clock = static_cast<uint32_t>(rng.Next());
        const DspRecordCopy was(*dsp->record());
        const int length = 1 + static_cast<int>(rng.Below(40));
        // Lies below `length`, so the half is opened before the last step closes it. With length 5
        // and open_at 2, steps 0 and 1 meet a closed half, step 2 opens it, 3 and 4 meet an open
        // one and step 5 closes it.
        const int open_at = static_cast<int>(rng.Below(static_cast<uint32_t>(length)));
        for (int step = 0; step <= length && !out.failed; ++step, ++steps) {
            const size_t from = host->log().size();
            std::string what;
            if (step == open_at) {
                dsp->Open();
                what = "DSPOP_OPEN";
            } else if (step == length) {
                const intptr_t a = dsp->Close();
                what = "DSPOP_CLOSE";
                if (a != 1) out.Fail(Fmt("DSPOP_CLOSE answers %lld", static_cast<long long>(a)));
            } else {
                what = RandomDspStep(rng, dsp, count, step > open_at);
            }
            // The digest covers both what was sent and what the half called, so two runs with the
            // same seed can be compared by one number.
            digest.Add(what);
            for (const std::string& t : Trace(*host, from)) digest.Add(t);
            // Collects the findings of this step apart, so that they can be passed on as one
            // finding with its position in front.
            Outcome step_out;
            CheckDspCallbacks(*host, from, was.r.object ? static_cast<const void*>(dsp->record()) : nullptr,
                              step_out, what);
            // After the last step the half is closed and its record may be gone, so it is compared
            // only before that.
            if (step < length) {
                const std::string change = was.Compare(*dsp->record());
                if (!change.empty()) step_out.Fail(what + ": the record's " + change);
            }
            if (step_out.failed)
                out.Fail(Fmt("seed %llu, round %d, step %d: ", static_cast<unsigned long long>(seed), round, step) +
                         step_out.message);
        }
    }
    out.Note(Fmt("seed %llu, %d rounds, %ld steps, trace digest %016llx", static_cast<unsigned long long>(seed),
                 ctx.rounds, steps, static_cast<unsigned long long>(digest.h)));
}

// Needs at least one pin: with none, Below(0) answers 0 and the lookup in `pins` would read past
// an empty vector. Both callers see to that.
std::string RandomGuiStep(Random& rng, GuiHalf* gui, const CheckContext& ctx) {
    const uint32_t n = static_cast<uint32_t>(ctx.pins.size());
    const uint32_t pick = rng.Below(8);
    switch (pick) {
        case 0:
        case 1:
        case 2: {
            // A pin changes: its value, then the notification.
            const int32_t i = static_cast<int32_t>(rng.Below(n));
            std::string what;
            // Real pins get a random float and other types a random integer, so the cell holds
            // bits that fit the pin's type. The value is stored before the notification, because
            // the half may read it at once.
            if (ctx.pins[static_cast<size_t>(i)].datatype == DT_REAL) {
                const float v = rng.AnyFloat();
                gui->SetFloat(i, v);
                what = Fmt("pin %d = %g, GUIOP_PIN_CHANGED", i, static_cast<double>(v));
            } else {
                const int32_t v = rng.AnyInt();
                gui->SetInt(i, v);
                what = Fmt("pin %d = %d, GUIOP_PIN_CHANGED", i, v);
            }
            gui->PinChanged(i);
            return what;
        }
        case 3: {
            const int32_t i = static_cast<int32_t>(rng.Below(n));
            gui->PinChanged(i);
            return Fmt("GUIOP_PIN_CHANGED %d", i);
        }
        case 4: {
            const int32_t flag = rng.AnyInt();
            // Goes through Dispatch and not Start, which takes a bool; this way flags such as -1
            // or 65536 reach the half as well.
            gui->Dispatch(GUIOP_START, flag);
            return Fmt("GUIOP_START %d", flag);
        }
        case 5: {
            static const int32_t kOps[] = {GUIOP_REQUEST_2, GUIOP_REQUEST_3,  GUIOP_REQUEST_4,  GUIOP_REQUEST_5,
                                           GUIOP_REQUEST_6, GUIOP_REQUEST_8,  GUIOP_REQUEST_9,  GUIOP_QUERY_10,
                                           GUIOP_REQUEST_11, GUIOP_REQUEST_12};
            // About a third of these steps send an opcode the half does not know, the rest one of
            // the ten requests and queries. Index and value are arbitrary in both cases.
            const int32_t op = rng.Chance(3) ? kGuiUnknown[rng.Below(sizeof kGuiUnknown / sizeof kGuiUnknown[0])]
                                             : kOps[rng.Below(10)];
            const int32_t index = rng.AnyInt(), value = rng.AnyInt();
            gui->Dispatch(op, index, value, nullptr, rng.AnyFloat());
            return Fmt("opcode %d (%d, %d)", op, index, value);
        }
        case 6: {
            gui->request_answer = rng.AnyInt();
            const int32_t i = static_cast<int32_t>(rng.Below(n));
            gui->texts[i] = rng.Chance(2) ? "" : "180,360";
            gui->wide_texts[i] = rng.Chance(2) ? u"" : u"text";
            return "new host answers";
        }
        default: {
            const int32_t i = static_cast<int32_t>(rng.Below(n));
            // The half is not told, so it meets the new value at its next read. It may not assume
            // that a pin has kept the value it last saw.
            gui->SetInt(i, rng.AnyInt());
            return Fmt("pin %d changes without notification", i);
        }
    }
}

void RandomGui(const Rule& rule, CheckContext& ctx, const sehost::ModuleApi& api, Outcome& out) {
    const uint64_t seed = ctx.seed;
    Random rng(RuleSeed(seed, rule.id));
    Digest digest;
    long steps = 0;
    const int n = static_cast<int>(ctx.pins.size());
    // Passes with a note, since the random steps cannot run without a pin.
    if (n == 0) return out.Note("no pins to drive");
    for (int round = 0; round < ctx.rounds && !out.failed; ++round) {
        HostBox host(api);
        GuiHalf* gui = host->MakeGui(static_cast<intptr_t>(rng.Below(1u << 30)));
        if (gui == nullptr) return out.Fail("makeModule(0, MT_GUI) answers null");
        SetUpGuiPins(gui, ctx);
        SetScenario(gui, ctx, static_cast<int>(rng.Below(8)));
        const SEGUIRecord was = *gui->record();
        // Now and then the host notifies a change from inside one of the
        // half's own calls (one level deep).
        int depth = 0;
        // Draws from the same generator as the steps, so the host calls a half makes influence
        // what comes next. A seed still replays exactly as long as the half behaves the same. The
        // depth test limits this to one level, so a half without a guard does not recurse without
        // end.
        host->on_callback = [&](const Call& c, void*) -> std::optional<intptr_t> {
            if (depth == 0 && c.record == gui->record() && rng.Chance(8)) {
                ++depth;
                gui->PinChanged(static_cast<int32_t>(rng.Below(static_cast<uint32_t>(n))));
                --depth;
            }
            return std::nullopt;
        };
        const int length = 1 + static_cast<int>(rng.Below(40));
        for (int step = 0; step <= length && !out.failed; ++step, ++steps) {
            const size_t from = host->log().size();
            std::string what;
            if (step == length) {
                // Removed before the close, so that no notification is sent to a half that is
                // being taken down.
                host->on_callback = nullptr;
                const int32_t a = gui->Close();
                what = "GUIOP_CLOSE";
                if (a != 1) out.Fail(Fmt("GUIOP_CLOSE answers %d", a));
            } else {
                what = RandomGuiStep(rng, gui, ctx);
            }
            digest.Add(what);
            for (const std::string& t : Trace(*host, from)) digest.Add(t);
            Outcome step_out;
            CheckGuiCallbacks(*host, from, gui->record(), n, step_out, what);
            if (step < length) {
                const std::string change = GuiRecordChange(was, *gui->record());
                if (!change.empty()) step_out.Fail(what + ": the record's " + change);
            }
            if (step_out.failed)
                out.Fail(Fmt("seed %llu, round %d, step %d: ", static_cast<unsigned long long>(seed), round, step) +
                         step_out.message);
        }
        // Needed when a failure ends the loop before the closing step. The hook refers to `depth`,
        // which ends before the host and its halves do.
        host->on_callback = nullptr;
    }
    out.Note(Fmt("seed %llu, %d rounds, %ld steps, trace digest %016llx", static_cast<unsigned long long>(seed),
                 ctx.rounds, steps, static_cast<unsigned long long>(digest.h)));
}

// Drives two instances in step, with the same action for each, and expects the same host calls
// from both. State shared between instances shows as a difference in the traces or as a call with
// the other one's record.
void TwoInstances(const Rule& rule, CheckContext& ctx, const sehost::ModuleApi& api, Outcome& out) {
    const uint64_t seed = ctx.seed;
    Random rng(RuleSeed(seed, rule.id));
    HostBox host(api);
    DspHalf* dsp[2] = {host->MakeDsp(11), host->MakeDsp(12)};
    GuiHalf* gui[2] = {host->MakeGui(21), host->MakeGui(22)};
    if (!dsp[0] || !dsp[1] || !gui[0] || !gui[1]) return out.Fail("makeModule(0, ...) answers null");
    const int n = static_cast<int>(ctx.pins.size());
    for (int k = 0; k < 2; ++k) {
        dsp[k]->pin_count = ctx.dsp_pins;
        SetUpGuiPins(gui[k], ctx);
        SetScenario(gui[k], ctx, 0);
    }
    // At least 64 steps, otherwise eight per round: 5 rounds give 64 and 100 rounds give 800.
    const int steps = ctx.rounds < 8 ? 64 : ctx.rounds * 8;
    auto step_on = [&](int k, uint64_t op_seed, int step, bool open) -> std::vector<std::string> {
        // A generator of its own, started from the seed passed in. Called with the same seed for
        // both instances, it picks the same step with the same arguments.
        Random op(op_seed);
        const size_t from = host->log().size();
        std::string what;
        // The pin test comes first because RandomGuiStep needs a pin; without any, every step goes
        // to the DSP half.
        const bool on_gui = n > 0 && op.Chance(2);
        if (on_gui) what = "GUI " + RandomGuiStep(op, gui[k], ctx);
        else if (!open) what = "DSP " + RandomDspStep(op, dsp[k], n, false);
        else what = "DSP " + RandomDspStep(op, dsp[k], n, true);
        Outcome step_out;
        if (on_gui) CheckGuiCallbacks(*host, from, gui[k]->record(), n, step_out, what);
        else CheckDspCallbacks(*host, from, dsp[k]->record(), step_out, what);
        if (step_out.failed)
            out.Fail(Fmt("seed %llu, instance %d, step %d: ", static_cast<unsigned long long>(seed), k + 1, step) +
                     step_out.message);
        return Trace(*host, from);
    };
    for (int step = 0; step < steps && !out.failed; ++step) {
        // The first quarter of the steps meets closed DSP halves. With 800 steps both are opened
        // at step 200, one right after the other, so they remain comparable.
        const bool open = step >= steps / 4;
        if (step == steps / 4) {
            dsp[0]->Open();
            dsp[1]->Open();
        }
        // Drawn once and used twice. Drawing it separately would give the instances different
        // steps and make the comparison meaningless.
        const uint64_t op_seed = rng.Next();
        const std::vector<std::string> a = step_on(0, op_seed, step, open);
        const std::vector<std::string> b = step_on(1, op_seed, step, open);
        if (a != b)
            out.Fail(Fmt("seed %llu, step %d: the same step makes different host calls on the two instances (%zu "
                         "against %zu calls%s%s)",
                         static_cast<unsigned long long>(seed), step, a.size(), b.size(),
                         a.empty() ? "" : ", first ", a.empty() ? "" : a[0].c_str()));
    }
    // The first instance goes; the second goes on alone.
    dsp[0]->Close();
    gui[0]->Close();
    // The partner is closed, so there is no trace to compare with and the result is dropped. What
    // still counts is that the survivor's host calls carry its own record and valid opcodes, which
    // step_on checks.
    for (int step = 0; step < 16 && !out.failed; ++step) step_on(1, rng.Next(), steps + step, true);
    dsp[1]->Close();
    gui[1]->Close();
    out.Note(Fmt("seed %llu, %d interleaved steps", static_cast<unsigned long long>(seed), steps));
}

void Leaks(CheckContext& ctx, const sehost::ModuleApi& api, Outcome& out) {
    const std::string why = probe::SelfTest();
    if (!why.empty()) return out.Fail(why);
    const int n = static_cast<int>(ctx.pins.size());
    // One whole life of both halves, from making to closing, in a host of its own. Whatever a
    // module allocates for a half should be released by the end of it.
    auto cycle = [&]() {
        HostBox host(api);
        DspHalf* dsp = host->MakeDsp();
        GuiHalf* gui = host->MakeGui();
        if (dsp == nullptr || gui == nullptr) return;
        dsp->pin_count = ctx.dsp_pins;
        for (int32_t i = 0; i < n; ++i) {
            SEPinProperties p;
            std::memset(&p, 0, sizeof p);
            dsp->DescribePin(i, &p);
        }
        dsp->Dispatch(DSPOP_SET_SAMPLE_RATE, 0, 0, nullptr, 48000.0f);
        dsp->Open();
        for (int b = 0; b < 4; ++b) {
            dsp->Process();
            dsp->Deliver(SEEvent{dsp->sample_clock, EV_TIMED_MESSAGE, 1, 2, 0, 0});
            dsp->RunUntil(dsp->sample_clock + 255);
            dsp->sample_clock += 256;
        }
        dsp->Close();
        SetUpGuiPins(gui, ctx);
        SetScenario(gui, ctx, 1);
        gui->Start(true);
        for (int32_t i = 0; i < n; ++i) gui->PinChanged(i);
        gui->Close();
    };
    // Two uncounted cycles come first, so memory that a module sets up once and keeps for the
    // process is not taken for a leak.
    cycle();
    cycle();
    const int kCycles = 16;
    probe::Start();
    for (int k = 0; k < kCycles; ++k) cycle();
    const probe::Counts c = probe::Stop();
    // Sums over all 16 cycles, so one block lost per cycle shows as 16. A result below zero is
    // accepted: it means that blocks from before the measurement were released.
    const long kept = c.allocations - c.releases;
    if (kept > 0)
        out.Fail(Fmt("over %d cycles module code made %ld allocations and released %ld blocks: %ld blocks stay "
                     "allocated",
                     kCycles, c.allocations, c.releases, kept));
    else out.Note(Fmt("%d cycles, %ld allocations, all released", kCycles, c.allocations));
}

}  // namespace

void RunCheck(const Rule& rule, CheckContext& ctx, Outcome& out) {
    const sehost::ModuleApi* api = ctx.Api(out);
    // Api has already recorded the load error in `out`, so each rule of an unloadable module fails
    // with that reason.
    if (api == nullptr) return;
    const std::string id = rule.id;
    const std::string group = rule.group;
    if (id == "exports.present") return;  // loading was the check
    // These two groups come before ReadPins because they do not use the pin table. They can be
    // judged even when no DSP half can be driven.
    if (group == "descriptor") return CheckDescriptor(rule, ctx, *api, out);
    if (group == "factory") return CheckFactory(rule, *api, out);
    ReadPins(ctx, *api);
    if (group == "dsp") return CheckDsp(rule, ctx, *api, out);
    if (group == "gui") return CheckGui(rule, ctx, *api, out);
    if (group == "realtime") return CheckRealTime(rule, ctx, *api, out);
    if (id == "robust.random-dsp") return RandomDsp(rule, ctx, *api, out);
    if (id == "robust.random-gui") return RandomGui(rule, ctx, *api, out);
    if (id == "robust.two-instances") return TwoInstances(rule, ctx, *api, out);
    if (id == "robust.leaks") return Leaks(ctx, *api, out);
    // A rule that is listed but has no branch above fails here instead of passing unchecked.
    out.Fail("no check for this rule");
}

}  // namespace semhost
