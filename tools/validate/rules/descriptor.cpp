// Group descriptor: what getModuleProperties writes.
// The descriptor's texts the same on every call.
#include <climits>
#include <cstddef>
#include <cstring>

#include "tools/validate/check/check_context.h"
#include "tools/validate/check/format.h"
#include "tools/validate/check/host_box.h"
#include "tools/validate/check/outcome.h"
#include "tools/validate/check/untrusted_text.h"
#include "tools/validate/rules/catalogue.h"

namespace validator {

namespace {

// getModuleProperties(0) called this many times, with calls for module 1
// between them.
constexpr int kDescriptorCalls = 4;

// Module 0's descriptor as it reads on one call: its texts and bits.
std::string DescriptorText(standin::Host& host) {
    SEModuleDescriptor d;
    // Zeroed, so that a field the module leaves alone reads the same on every call instead of
    // showing what was on the stack.
    std::memset(&d, 0, sizeof d);
    host.GetModuleProperties(0, &d);
    const UntrustedText identifier = ReadUntrustedText(d.identifier);
    const UntrustedText name = ReadUntrustedText(d.displayName);
    const UntrustedText about = ReadUntrustedText(d.aboutText);
    // Joining the fields into one string lets StableTexts compare whole descriptors with a single
    // string comparison and quote them in its message.
    return Fmt("identifier '%s', displayName '%s', propertyBits 0x%x, aboutText '%s'", identifier.text.c_str(),
               name.text.c_str(), d.propertyBits, about.text.c_str());
}

// The most of a description a message quotes.
constexpr size_t kMaxQuoted = 160;

// Takes the first description as the reference and compares each later one with it. The comparison
// uses the full strings; only the message is cut to kMaxQuoted bytes of each.
void StableTexts(const Rule&, CheckContext& ctx, Outcome& out) {
    HostBox host(ctx.api());
    const std::string first = DescriptorText(*host);
    // Counting starts at 2 because the reference was call 1, so module 0 is asked four times with
    // three calls for module 1 between. The loop ends at the first difference, which gives one
    // finding rather than one for each later call.
    for (int k = 2; k <= kDescriptorCalls && !out.failed; ++k) {
        SEModuleDescriptor other;
        std::memset(&other, 0, sizeof other);
        // What this call answers and writes is ignored. It is made only because a module that
        // builds its texts in storage shared by all indices could overwrite module 0's here.
        host->GetModuleProperties(1, &other);
        const std::string now = DescriptorText(*host);
        if (now != first)
            out.Fail(Fmt("call %d of getModuleProperties(0) describes %s; the first described %s", k,
                         now.substr(0, kMaxQuoted).c_str(), first.substr(0, kMaxQuoted).c_str()));
    }
}

}  // namespace

// Kept as a list of its own that DescriptorRules appends to its rules. The rule needs
// descriptor.texts, and CatalogueProblem rejects a prerequisite that does not come earlier in the
// catalogue.
static std::vector<Rule> DescriptorContractRules() {
    return {
        {"descriptor.stable-texts", Severity::Error,
         "Every getModuleProperties(0) call describes the module with the same texts and property bits, with "
         "calls for other indices between them.",
         {"descriptor.texts"}, StableTexts, Setup::Library},
    };
}

namespace {

// A descriptor buffer: the record and 64 bytes past it, filled with a pattern.
struct DescriptorBuffer {
    // The fill covers the bytes past the record as well, so a write beyond its end can be told
    // from an untouched byte.
    explicit DescriptorBuffer(unsigned char fill) { std::memset(bytes, fill, sizeof bytes); }
    SEModuleDescriptor* d() { return reinterpret_cast<SEModuleDescriptor*>(bytes); }
    // Aligned because d() views these raw bytes as a descriptor, whose pointer fields need more
    // than a byte array's alignment.
    alignas(16) unsigned char bytes[sizeof(SEModuleDescriptor) + 64];
};

// Cuts the directory at the last slash of either kind, then the last extension: "dir/gain.x.sem"
// gives "gain.x". A name whose only dot comes first, such as ".sem", stays whole, since cutting
// there would leave nothing.
std::string FileStem(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = name.find_last_of('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

void OtherIndices(const Rule&, CheckContext& ctx, Outcome& out) {
    HostBox host(ctx.api());
    // Neighbours of the valid index, a large one, a negative one and both ends of the int32_t
    // range. The loop goes on after a wrong answer, so each index that fails is named.
    for (int32_t index : {1, 2, 100, -1, INT_MIN, INT_MAX}) {
        DescriptorBuffer b(0xA5);
        const int32_t answer = host->GetModuleProperties(index, b.d());
        if (answer != 0) out.Fail(Fmt("module index %d answers %d", index, answer));
    }
}

void FrameworkVersion(const Rule&, CheckContext& ctx, Outcome& out) {
    HostBox host(ctx.api());
    // Two fills, because a field the module never writes keeps the fill, and one fill alone could
    // happen to match the expected version. No value can equal both.
    for (unsigned char fill : {0xA5, 0x00}) {
        for (int32_t index : {0, 1, -1, INT_MAX}) {
            DescriptorBuffer b(fill);
            host->GetModuleProperties(index, b.d());
            if (b.d()->frameworkVersion != SE_FRAMEWORK_VERSION)
                out.Fail(Fmt("module index %d leaves frameworkVersion %d", index, b.d()->frameworkVersion));
        }
    }
}

void NoStrayBytes(const Rule&, CheckContext& ctx, Outcome& out) {
    HostBox host(ctx.api());
    // A span of the record that the module may write, as byte offset and size.
    struct Field {
        size_t offset, size;
    };
    // frameworkVersion must stay last: the loop below starts at entry 4 for indices other than 0,
    // and its bounds 4 and 5 follow from this list.
    const Field all[] = {{offsetof(SEModuleDescriptor, identifier), sizeof(void*)},
                         {offsetof(SEModuleDescriptor, displayName), sizeof(void*)},
                         {offsetof(SEModuleDescriptor, aboutText), sizeof(void*)},
                         {offsetof(SEModuleDescriptor, propertyBits), 4},
                         {offsetof(SEModuleDescriptor, frameworkVersion), 4}};
    // The two fills are bitwise complements. A stray byte that happens to equal one of them goes
    // unseen in that pass but differs from the other.
    for (unsigned char fill : {0xA5, 0x5A}) {
        for (int32_t index : {0, 1, -1}) {
            DescriptorBuffer b(fill);
            host->GetModuleProperties(index, b.d());
            // Runs over the whole buffer, so padding inside the record and the 64 bytes past it
            // are judged like any other byte outside the fields.
            for (size_t at = 0; at < sizeof b.bytes; ++at) {
                bool field = false;
                // For index 0 all five spans are allowed; for any other index only the last, so a
                // module that fills in identifier for index 1 is reported.
                for (size_t f = index == 0 ? 0 : 4; f < 5; ++f)
                    field |= at >= all[f].offset && at < all[f].offset + all[f].size;
                if (!field && b.bytes[at] != fill) {
                    out.Fail(Fmt("module index %d changes byte %zu (0x%02x to 0x%02x), outside the fields it writes",
                                 index, at, fill, b.bytes[at]));
                    // One finding for each call is enough; a long overrun would otherwise give one
                    // for each byte.
                    break;
                }
            }
        }
    }
}

// Module 0's descriptor as a host reads it, its texts read without trusting
// their terminators.
struct Module0 {
    int32_t answer = 0;
    UntrustedText identifier, display_name, about;
};

// Makes a fresh host and one call for each check that uses it, so no rule depends on what another
// read. The texts are read before the host goes out of scope.
Module0 ReadModule0(CheckContext& ctx) {
    HostBox host(ctx.api());
    // Zero fill makes a pointer the module did not write read as null, which ModuleZero reports,
    // instead of as a wild address.
    DescriptorBuffer b(0);
    Module0 m;
    m.answer = host->GetModuleProperties(0, b.d());
    m.identifier = ReadUntrustedText(b.d()->identifier);
    m.display_name = ReadUntrustedText(b.d()->displayName);
    m.about = ReadUntrustedText(b.d()->aboutText);
    return m;
}

void ModuleZero(const Rule&, CheckContext& ctx, Outcome& out) {
    const Module0 m = ReadModule0(ctx);
    // Exactly 1 is required, so another non-zero answer fails too. The checks after it still run
    // and report each null text separately.
    if (m.answer != 1) out.Fail(Fmt("module index 0 answers %d", m.answer));
    if (m.identifier.null) out.Fail("identifier is null");
    if (m.display_name.null) out.Fail("displayName is null");
    if (m.about.null) out.Fail("aboutText is null");
}

void Texts(const Rule&, CheckContext& ctx, Outcome& out) {
    const Module0 m = ReadModule0(ctx);
    const struct {
        const char* name;
        // References into `m`, not copies: the test for the about text below compares addresses to
        // tell which field it has.
        const UntrustedText& text;
    } texts[] = {{"identifier", m.identifier}, {"displayName", m.display_name}, {"aboutText", m.about}};
    for (const auto& t : texts) {
        if (t.text.null) continue;  // descriptor.module0's matter
        // A text with a problem gets that finding alone; emptiness is looked at only when there is
        // none. An empty about text is allowed.
        const std::string problem = t.text.Problem(t.name, kMaxText);
        if (!problem.empty()) out.Fail(problem);
        else if (t.text.text.empty() && &t.text != &m.about) out.Fail(Fmt("%s is empty", t.name));
    }
}

void AboutLines(const Rule&, CheckContext& ctx, Outcome& out) {
    const std::string about = ReadModule0(ctx).about.text;
    if (about.find('\r') != std::string::npos)
        out.Fail(Fmt("the about text has a carriage return at offset %zu", about.find('\r')));
    // The test for empty comes first because back() needs at least one character; an empty about
    // text passes. A text of "a\r\n" gets both findings, the first at offset 1.
    if (!about.empty() && about.back() == '\n') out.Fail("the about text ends with a line feed");
}

void Identifier(const Rule&, CheckContext& ctx, Outcome& out) {
    const std::string stem = FileStem(ctx.file);
    const std::string identifier = ReadModule0(ctx).identifier.text;
    // The comparison is exact, letter case included: for "Gain.sem" the identifier "gain" fails.
    if (identifier != stem)
        out.Fail("identifier '" + identifier + "' is not the file's name without extension, '" + stem + "'");
}

void PropertyBits(const Rule&, CheckContext& ctx, Outcome& out) {
    HostBox host(ctx.api());
    // With a zero fill, bits the module never wrote read as 0 in the message.
    DescriptorBuffer b(0);
    host->GetModuleProperties(0, b.d());
    if (b.d()->propertyBits != SE_PROPERTY_BITS) out.Fail(Fmt("propertyBits reads 0x%x", b.d()->propertyBits));
}

}  // namespace

std::vector<Rule> DescriptorRules() {
    // Short names that keep the table below readable.
    const Severity E = Severity::Error, W = Severity::Warning;
    const Setup L = Setup::Library;
    // The order here is the order the rules run in, so a rule stands after those it needs:
    // module0, then texts, then the rules about what the texts say. Each entry names
    // Setup::Library because the default, PinTable, would also need a DSP half, which these checks
    // do not use.
    return Joined({
        {"descriptor.module0", E,
         "getModuleProperties(0) answers exactly 1 and fills identifier, displayName and aboutText with non-null "
         "texts.",
         {}, ModuleZero, L},
        {"descriptor.texts", E,
         "identifier, displayName and aboutText end with a NUL within 64 KiB of readable memory (read without "
         "trusting the terminator); identifier and displayName are not empty.",
         {"descriptor.module0"}, Texts, L},
        {"descriptor.about-lines", W,
         "The about text separates its lines with single line feeds (no carriage return) and does not end with one.",
         {"descriptor.texts"}, AboutLines, L},
        {"descriptor.identifier", W, "The identifier is the module file's name without its extension.",
         {"descriptor.texts"}, Identifier, L},
        {"descriptor.property-bits", W, "propertyBits reads 0x100 for module 0.", {"descriptor.module0"},
         PropertyBits, L},
        {"descriptor.other-indices", E,
         "getModuleProperties answers exactly 0 for every module index other than 0 (1, 2, 100, -1, INT_MIN, "
         "INT_MAX).",
         {}, OtherIndices, L},
        {"descriptor.framework-version", E,
         "frameworkVersion reads 2230 after every getModuleProperties call, for module 0 and for every other index.",
         {}, FrameworkVersion, L},
        {"descriptor.no-stray-bytes", E,
         "getModuleProperties writes no byte outside its fields: the word at offset 12, the padding and the bytes "
         "past the record keep the host's contents, and for other indices only frameworkVersion changes.",
         {}, NoStrayBytes, L},
    }, DescriptorContractRules());
}

}  // namespace validator
