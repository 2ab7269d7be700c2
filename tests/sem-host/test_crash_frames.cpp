// A crash in module code names where in the module it happened
// (tools/toolkit/crash_frames.h): the module file, the offset of the
// faulting instruction and of each caller in the module, the nearest
// symbol (Linux: from the symbol table; win32: the nearest export, the only
// names a stripped DLL carries) and, where the file has debug information
// (Linux), the source line; in info, run and process and in validate's
// crash verdicts. Offsets differ from build to build: the shape and the
// names are checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/case_name.h"
#include "tests/support/sem_host_run.h"

namespace {

using semtool_test::FixtureFile;
using semtool_test::ParseJson;
using semtool_test::ScratchFile;
using semtool_test::SemHost;
using semtool_test::ToolRun;

const std::string kFramesMark = "; module frames: ";

struct FramesCase {
    const char* name;
    const char* fixture;
    std::vector<std::string> args;  // the command, then the file, then these
    // The module's functions of the innermost frames, innermost first, and
    // their source file ("" for the fixture built without debug
    // information; the others are built with it on the Linux legs).
    std::vector<std::string> functions;
    const char* source;
    // The file is stripped: its exports are the only names it has (a win32
    // module always is).
    bool stripped = false;
};
void PrintTo(const FramesCase& c, std::ostream* os) { *os << c.name; }

// "0x" and lowercase hex digits.
bool IsHex(const std::string& text) {
    return text.size() > 2 && text.compare(0, 2, "0x") == 0 &&
           text.find_first_not_of("0123456789abcdef", 2) == std::string::npos;
}

// One frame, "fx.sem+0x1139 (Symbol+0x9) fx.cpp:20", as read back: `shape`
// when the offsets are hex and the line a number.
struct Frame {
    std::string file, symbol, source;
    bool shape = false;
};

Frame ReadFrame(const std::string& text) {
    Frame f;
    const size_t plus = text.find("+0x");
    if (plus == std::string::npos) return f;
    f.file = text.substr(0, plus);
    const size_t offset_end = std::min(text.find(' ', plus), text.size());
    bool shape = IsHex(text.substr(plus + 1, offset_end - plus - 1));
    std::string rest = text.substr(offset_end);
    if (rest.compare(0, 2, " (") == 0) {
        const size_t close = rest.rfind(')');
        // "+0x" after the symbol, "-0x" before it.
        const size_t after = rest.rfind("+0x", close), before = rest.rfind("-0x", close);
        const size_t symbol_plus =
            after == std::string::npos ? before : before == std::string::npos ? after : std::max(after, before);
        if (close == std::string::npos || symbol_plus == std::string::npos) return f;
        f.symbol = rest.substr(2, symbol_plus - 2);
        shape = shape && IsHex(rest.substr(symbol_plus + 1, close - symbol_plus - 1));
        rest = rest.substr(close + 1);
    }
    if (!rest.empty()) {
        const size_t colon = rest.rfind(':');
        shape = shape && rest[0] == ' ' && colon != std::string::npos &&
                rest.find_first_not_of("0123456789", colon + 1) == std::string::npos && colon + 1 < rest.size();
        f.source = rest.substr(1, colon - 1);
    }
    f.shape = shape;
    return f;
}

// The frames in `text` (a crash line, a verdict's message), innermost first.
std::vector<Frame> ReadFrames(const std::string& text) {
    std::vector<Frame> frames;
    size_t at = text.find(kFramesMark);
    if (at == std::string::npos) return frames;
    at += kFramesMark.size();
    const std::string kCalledFrom = ", called from ";
    for (;;) {
        const size_t next = text.find(kCalledFrom, at);
        frames.push_back(ReadFrame(text.substr(at, next == std::string::npos ? std::string::npos : next - at)));
        if (next == std::string::npos) break;
        at = next + kCalledFrom.size();
    }
    return frames;
}

void ExpectFrames(const std::string& text, const FramesCase& c) {
    const std::vector<Frame> frames = ReadFrames(text);
    ASSERT_GE(frames.size(), c.functions.size()) << text;
    for (const Frame& f : frames) {
        EXPECT_TRUE(f.shape) << text;
        EXPECT_EQ(f.file, std::string(c.fixture) + ".sem") << text;
    }
#if defined(_WIN32)
    const bool stripped = true;  // se_add_module strips every win32 module
#else
    const bool stripped = c.stripped;
#endif
    if (stripped) {
        // Each frame names the nearest export.
        for (const Frame& f : frames) {
            EXPECT_TRUE(f.symbol == "getModuleProperties" || f.symbol == "makeModule") << f.symbol << " in " << text;
            EXPECT_EQ(f.source, "") << text;
        }
        return;
    }
#if !defined(_WIN32)
    // Each function in its frame, innermost first, with its line where the
    // file has debug information.
    for (size_t i = 0; i < c.functions.size(); ++i) {
        EXPECT_NE(frames[i].symbol.find(c.functions[i]), std::string::npos) << c.functions[i] << " in " << text;
        if (c.source[0] != '\0') {
            EXPECT_EQ(frames[i].source, c.source) << text;
        }
    }
    if (c.source[0] == '\0') {
        for (const Frame& f : frames) EXPECT_EQ(f.source, "") << text;
    }
#endif
}

const FramesCase kCases[] = {
    {"process with debug information", "fx_crash_deep", {"process", "--block", "512", "--out", ScratchFile("frames.wav")},
     {"CrashInnermost", "CrashMiddle", "CrashOuter"}, "fx_crash_deep.cpp"},
    {"process without debug information", "fx_crash_deep_nodebug",
     {"process", "--block", "512", "--out", ScratchFile("frames.wav")}, {"CrashInnermost", "CrashMiddle", "CrashOuter"}, ""},
    {"process, stripped", "fx_crash_deep_stripped", {"process", "--block", "512", "--out", ScratchFile("frames.wav")},
     {"", "", ""}, "", true},  // three frames, each named by an export
    {"run, in the GUI half", "fx_gui_crash", {"run", "--set", "X=1"}, {"OnPinChanged"}, "fx_gui_crash.cpp"},
    {"info, at unload", "fx_unload_crash", {"info"}, {"Registry"}, "fx_unload_crash.cpp"},
};

class CrashFrames : public ::testing::TestWithParam<FramesCase> {};

TEST_P(CrashFrames, TheCrashLineNamesTheModuleFrames) {
    const FramesCase& c = GetParam();
    std::vector<std::string> args{c.args[0], FixtureFile(c.fixture)};
    args.insert(args.end(), c.args.begin() + 1, c.args.end());
    SCOPED_TRACE(semtool_test::Described(args));
    const ToolRun run = SemHost(args);
    EXPECT_EQ(run.code, 4) << run.err;
    semtool_test::ExpectOneMessage(run, {"sem-host: the module crashed "});
    const std::vector<std::string> lines = semtool_test::Lines(run.err);
    ASSERT_FALSE(lines.empty());
    ExpectFrames(lines.back(), c);
}

INSTANTIATE_TEST_SUITE_P(Cases, CrashFrames, ::testing::ValuesIn(kCases), CaseNamed());

// validate's crash verdict carries the frames in its message (the text,
// JSON and JUnit reports write the message as it is).
TEST(CrashFramesInValidate, TheCrashVerdictNamesTheModuleFrames) {
    const FramesCase& c = kCases[0];
    const ToolRun run = SemHost({"validate", "--json", "--only", "dsp.*", FixtureFile(c.fixture)});
    EXPECT_EQ(run.code, 4) << run.err;
    const auto report = ParseJson(run.out);
    int crashes = 0;
    for (const auto& rule : report["rules"].items) {
        if (rule["verdict"].text != "crash") continue;
        ++crashes;
        SCOPED_TRACE(rule["id"].text);
        ExpectFrames(rule["message"].text, c);
    }
    EXPECT_GT(crashes, 0) << run.out;
}

// validate --in-process has no safe ground to name the frames on: its crash
// line gives their offsets (the sanitized build's sanitizer takes the crash
// itself).
#if !defined(__SANITIZE_ADDRESS__)
TEST(CrashFramesInValidate, InProcessTheCrashLineGivesTheModuleOffsets) {
    const ToolRun run = SemHost({"validate", "--in-process", "--only", "dsp.*", FixtureFile("fx_crash_deep")});
    EXPECT_EQ(run.code, 4) << run.err;
    const size_t line = run.err.find("sem-host: validate --in-process: the module crashed");
    ASSERT_NE(line, std::string::npos) << run.err;
    const std::string text = run.err.substr(line, run.err.find('\n', line) - line);
    const std::vector<Frame> frames = ReadFrames(text);
    ASSERT_GE(frames.size(), 3u) << text;
    for (const Frame& f : frames) {
        EXPECT_TRUE(f.shape) << text;
        EXPECT_EQ(f.file, "fx_crash_deep.sem") << text;
        EXPECT_EQ(f.symbol, "") << text;
    }
}
#endif

}  // namespace
