// --trace end to end (tools/toolkit/trace): every call between host and
// module in the order the module must make them, one compact JSON object a
// line, the same in two runs of one command, the reads with the value the
// host handed, addresses in hex when asked for, and a crash's trace up to
// the call that crashed.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "polar/pins.h"
#include "se_sdk2/se_float_bits.h"
#include "tests/support/case_name.h"
#include "tests/support/sem_host_run.h"

namespace {

using semtool_test::FixtureFile;
using semtool_test::Json;
using semtool_test::Lines;
using semtool_test::ModuleFile;
using semtool_test::ParseJson;
using semtool_test::SemHost;
using semtool_test::ToolRun;

struct TraceCase {
    const char* name;
    const char* set;
    int32_t notified;
    std::vector<long long> reads;  // GH_PIN_READ pins after the notification
    float distance;
    float angle;
};
void PrintTo(const TraceCase& c, std::ostream* os) { *os << c.name; }

const TraceCase kTraceCases[] = {
    {"X", "X=3", 1, {1, 2}, 3.0f, 0.0f},
    {"Y", "Y=4", 2, {2, 1}, 4.0f, 90.0f},
    {"Angle Mode", "Angle Mode=360", 0, {0, 1, 2}, 0.0f, 0.0f},
};

class TraceOfAChange : public ::testing::TestWithParam<TraceCase> {};

TEST_P(TraceOfAChange, ShowsEveryCallInTheOrderTheModuleMustMakeThem) {
    const TraceCase& c = GetParam();
    const std::string trace_file = semtool_test::ScratchFile("trace.jsonl");
    const ToolRun run = SemHost({"run", ModuleFile(), "--set", c.set, "--trace=" + trace_file});
    const std::string trace = semtool_test::ReadFile(trace_file);
    std::remove(trace_file.c_str());
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.err, "");

    std::vector<Json> lines;
    for (const std::string& line : Lines(trace)) {
        ASSERT_NO_THROW(lines.push_back(ParseJson(line))) << line;
        for (const char* key : {"phase", "seq", "direction", "half", "entry", "opcode", "name", "index", "value",
                                "ptr", "fvalue", "answer"})
            ASSERT_TRUE(lines.back().Has(key)) << key << " in " << line;
    }
    // Each call is one "call" line, numbered in order, and one "return"
    // line with its answer later on.
    std::vector<const Json*> calls;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i]["phase"].text != "call") continue;
        EXPECT_EQ(lines[i]["seq"].Int(), static_cast<long long>(calls.size()));
        EXPECT_EQ(lines[i]["answer"].kind, Json::Null);
        calls.push_back(&lines[i]);
        size_t r = i + 1;
        while (r < lines.size() && !(lines[r]["phase"].text == "return" && lines[r]["seq"].Int() ==
                                                                                 lines[i]["seq"].Int()))
            ++r;
        ASSERT_LT(r, lines.size()) << "no return for seq " << lines[i]["seq"].text;
        // A number, or an address by its name (the record makeModule answered).
        const Json& answer = lines[r]["answer"];
        EXPECT_TRUE(answer.kind == Json::Number ||
                    (answer.kind == Json::String && lines[r]["entry"].text == "makeModule"))
            << lines[r]["entry"].text;
    }
    ASSERT_EQ(calls.size() * 2, lines.size());

    // The host's calls: descriptor, DSP half and its pins (until the
    // module answers 0), GUI half, open, start, the change, the closes.
    std::vector<std::string> host_calls;
    for (const Json* call : calls) {
        if ((*call)["direction"].text != "host->module") continue;
        const std::string& name = (*call)["name"].text;
        host_calls.push_back(name.empty() ? (*call)["entry"].text : name);
    }
    std::vector<std::string> expected{"getModuleProperties", "makeModule"};
    for (int i = 0; i <= polar::kPinCount; ++i) expected.push_back("DSPOP_DESCRIBE_PIN");
    for (const char* name : {"makeModule", "DSPOP_OPEN", "GUIOP_START", "GUIOP_PIN_CHANGED", "GUIOP_CLOSE",
                             "DSPOP_CLOSE"})
        expected.push_back(name);
    EXPECT_EQ(host_calls, expected);

    // What the GUI half does for the change: the reads, then distance,
    // angle, distance, angle to pins 3, 4, 5, 6.
    size_t changed = 0;
    while (changed < calls.size() && (*calls[changed])["name"].text != "GUIOP_PIN_CHANGED") ++changed;
    ASSERT_LT(changed, calls.size());
    EXPECT_EQ((*calls[changed])["index"].Int(), c.notified);
    std::vector<const Json*> inner;
    for (size_t i = changed + 1; i < calls.size() && (*calls[i])["direction"].text == "module->host"; ++i)
        inner.push_back(calls[i]);
    ASSERT_EQ(inner.size(), c.reads.size() + 4);
    for (size_t i = 0; i < c.reads.size(); ++i) {
        EXPECT_EQ((*inner[i])["name"].text, "GH_PIN_READ");
        EXPECT_EQ((*inner[i])["opcode"].Int(), 14);
        EXPECT_EQ((*inner[i])["half"].text, "gui");
        EXPECT_EQ((*inner[i])["index"].Int(), c.reads[i]);
    }
    const float written[] = {c.distance, c.angle, c.distance, c.angle};
    for (size_t w = 0; w < 4; ++w) {
        const Json& call = *inner[c.reads.size() + w];
        EXPECT_EQ(call["name"].text, "GH_PIN_WRITE");
        EXPECT_EQ(call["opcode"].Int(), 15);
        EXPECT_EQ(call["index"].Int(), static_cast<long long>(3 + w));
        EXPECT_EQ(call["value"].Int(), 0);
        EXPECT_EQ(se::FloatBits(call["fvalue"].Float()), se::FloatBits(written[w]));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, TraceOfAChange, ::testing::ValuesIn(kTraceCases), CaseNamed());

// The trace is one compact JSON object per line, without spaces, "phase"
// first; the layout that scripts reading it with line tools rely on.
TEST(Trace, LinesAreCompactObjectsPhaseFirst) {
    const std::string trace_file = semtool_test::ScratchFile("compact.jsonl");
    const ToolRun run = SemHost({"run", ModuleFile(), "--set", "X=3", "--trace=" + trace_file});
    const std::string trace = semtool_test::ReadFile(trace_file);
    std::remove(trace_file.c_str());
    ASSERT_EQ(run.code, 0) << run.err;
    const std::string tail =
        ",\"direction\":\"module->host\",\"half\":\"gui\",\"entry\":\"callback\",\"opcode\":15,"
        "\"name\":\"GH_PIN_WRITE\",\"index\":3,\"value\":0,\"ptr\":0,\"fvalue\":3,\"answer\":";
    std::vector<std::string> writes;
    for (const std::string& line : Lines(trace))
        if (line.find("\"GH_PIN_WRITE\",\"index\":3,") != std::string::npos) writes.push_back(line);
    ASSERT_EQ(writes.size(), 2u) << trace;
    for (size_t i = 0; i < 2; ++i) {
        const std::string start = i == 0 ? "{\"phase\":\"call\",\"seq\":" : "{\"phase\":\"return\",\"seq\":";
        const std::string end = tail + (i == 0 ? "null}" : "0}");
        const std::string& line = writes[i];
        EXPECT_EQ(line.rfind(start, 0), 0u) << line;
        ASSERT_GT(line.size(), end.size());
        EXPECT_EQ(line.substr(line.size() - end.size()), end) << line;
    }
}

// Two runs of the same command write the same trace: addresses are named
// after what they are ("DSP record 1", "lent record 3") or numbered as they
// first appear, and every read shows what the host handed to the module.
struct SameTraceCase {
    const char* name;
    std::vector<std::string> args;  // after the command's FILE, the module
    std::string stdin_text;
};
void PrintTo(const SameTraceCase& c, std::ostream* os) { *os << c.name; }

const SameTraceCase kSameTraceCases[] = {
    {"info", {"info"}, ""},
    {"run", {"run", "--set", "X=3", "--set", "Angle Mode=360"}, ""},
    {"run csv", {"run", "--csv"}, "X,Y\n3,4\n1,-1\n"},
};

class TwoRunsOfOneCommand : public ::testing::TestWithParam<SameTraceCase> {};

TEST_P(TwoRunsOfOneCommand, WriteTheSameTrace) {
    SameTraceCase c = GetParam();
    c.args.insert(c.args.begin() + 1, ModuleFile());
    std::string traces[2];
    for (std::string& trace : traces) {
        const std::string trace_file = semtool_test::ScratchFile("same.jsonl");
        std::vector<std::string> args = c.args;
        args.push_back("--trace=" + trace_file);
        const ToolRun run = SemHost(args, c.stdin_text);
        trace = semtool_test::ReadFile(trace_file);
        std::remove(trace_file.c_str());
        ASSERT_EQ(run.code, 0) << run.err;
    }
    ASSERT_FALSE(traces[0].empty());
    EXPECT_EQ(traces[0], traces[1]);
    EXPECT_NE(traces[0].find("\"answer\":\"DSP record 1\""), std::string::npos) << traces[0];
    EXPECT_NE(traces[0].find("\"ptr\":\"lent record 3\""), std::string::npos) << traces[0];
    EXPECT_EQ(traces[0].find("\"ptr\":\"0x"), std::string::npos) << traces[0];
}

INSTANTIATE_TEST_SUITE_P(Cases, TwoRunsOfOneCommand, ::testing::ValuesIn(kSameTraceCases), CaseNamed());

TEST(Trace, ReadsShowTheValueHandedAndAddressesInHex) {
    const std::string trace_file = semtool_test::ScratchFile("reads.jsonl");
    const ToolRun run = SemHost({"run", ModuleFile(), "--set", "X=3", "--set", "Angle Mode=360",
                                 "--trace-addresses=hex", "--trace=" + trace_file});
    const std::string trace = semtool_test::ReadFile(trace_file);
    std::remove(trace_file.c_str());
    ASSERT_EQ(run.code, 0) << run.err;
    // The reads after each change, on their return lines: the cell as the
    // host holds it, in bits, as an integer and as a float.
    std::vector<Json> reads;
    for (const std::string& line : Lines(trace)) {
        const Json call = ParseJson(line);
        if (call["name"].text != "GH_PIN_READ") continue;
        if (call["phase"].text == "call") {
            EXPECT_FALSE(call.Has("read")) << line;
            continue;
        }
        ASSERT_TRUE(call.Has("read")) << line;
        EXPECT_EQ(call["ptr"].text.rfind("0x", 0), 0u) << line;
        reads.push_back(call);
    }
    // GUIOP_START reads pins 0, 1, 2; the change of X reads 1 and 2; that
    // of Angle Mode 0, 1 and 2.
    ASSERT_EQ(reads.size(), 8u) << trace;
    EXPECT_EQ(reads[0]["read"]["bits"].text, "0x0");
    EXPECT_EQ(reads[3]["index"].Int(), 1);
    EXPECT_EQ(reads[3]["read"]["bits"].text, "0x40400000");
    EXPECT_EQ(reads[3]["read"]["int"].Int(), 0x40400000);
    EXPECT_EQ(reads[3]["read"]["float"].Float(), 3.0f);
    EXPECT_EQ(reads[5]["index"].Int(), 0);
    EXPECT_EQ(reads[5]["read"]["int"].Int(), 1);  // the choice "360"
    EXPECT_EQ(reads[6]["read"]["float"].Float(), 3.0f);
    // The record makeModule answered, in hex too.
    EXPECT_NE(trace.find("\"entry\":\"makeModule\",\"opcode\":1,\"name\":\"\",\"index\":0,\"value\":0,"
                         "\"ptr\":1213158228,\"fvalue\":0,\"answer\":\"0x"),
              std::string::npos)
        << trace;
}

TEST(Trace, OfACrashGoesUpToTheCallThatCrashed) {
    const std::string trace_file = semtool_test::ScratchFile("crash.jsonl");
    const ToolRun run = SemHost({"run", FixtureFile("fx_gui_crash"), "--set", "X=1", "--trace=" + trace_file});
    const std::vector<std::string> trace = Lines(semtool_test::ReadFile(trace_file));
    semtool_test::RemoveFile(trace_file);
    EXPECT_EQ(run.code, 4) << run.err;
    ASSERT_FALSE(trace.empty());
    const Json last = ParseJson(trace.back());
    EXPECT_EQ(last["phase"].text, "call");
    EXPECT_EQ(last["name"].text, "GUIOP_PIN_CHANGED");
    EXPECT_EQ(last["index"].Int(), 1);
}

}  // namespace
