// sem-host run end to end on the built module: the polar form in both angle
// modes, pins named by name or index, --csv rows in and out (every byte of
// the input accounted for), --timeout, writes to pins the module never
// described, and the standard streams closed or never ending.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "se_sdk2/se_float_bits.h"
#include "tests/support/case_name.h"
#include "tests/support/sem_host_run.h"

namespace {

using semtool_test::ExpectOneMessage;
using semtool_test::FixtureFile;
using semtool_test::Json;
using semtool_test::Lines;
using semtool_test::ModuleFile;
using semtool_test::ParseJson;
using semtool_test::SemHost;
using semtool_test::ToolRun;

// The member of `received` for pin `index`.
const Json& Received(const Json& run, long long index) {
    for (const Json& pin : run["received"].items)
        if (pin["index"].Int() == index) return pin;
    return Json::Missing();
}

struct PolarCase {
    const char* name;
    std::vector<std::string> sets;
    const char* distance;
    float distance_value;
    const char* angle;
    float angle_value;
};
void PrintTo(const PolarCase& c, std::ostream* os) { *os << c.name; }

const PolarCase kPolarCases[] = {
    {"3 and 4", {"X=3", "Y=4"}, "5", 5.0f, "53.1301", 53.1301003f},
    {"pins by index", {"1=3", "2=4"}, "5", 5.0f, "53.1301", 53.1301003f},
    {"1 and -1", {"X=1", "Y=-1"}, "1.4142135", 1.41421354f, "-45", -45.0f},
    {"360 degrees by label", {"X=1", "Y=-1", "Angle Mode=360"}, "1.4142135", 1.41421354f, "315", 315.0f},
    {"360 degrees by value", {"X=1", "Y=-1", "Angle Mode=1"}, "1.4142135", 1.41421354f, "315", 315.0f},
    {"360 degrees first, then 0 and -2", {"Angle Mode=360", "X=0", "Y=-2"}, "2", 2.0f, "270", 270.0f},
};

class RunPolarForm : public ::testing::TestWithParam<PolarCase> {};

TEST_P(RunPolarForm, GivesDistanceAndAngleOnEveryPinThatHoldsThem) {
    const PolarCase& c = GetParam();
    std::vector<std::string> args{"run", ModuleFile(), "--json"};
    for (const std::string& s : c.sets) {
        args.push_back("--set");
        args.push_back(s);
    }
    const ToolRun run = SemHost(args);
    ASSERT_EQ(run.code, 0) << run.err;
    const Json result = ParseJson(run.out);
    ASSERT_EQ(result["set"].size(), c.sets.size());
    // Every output, and the inputs 5 and 6 that the module writes too.
    ASSERT_EQ(result["received"].size(), 4u);
    for (long long index : {3, 5}) {
        const Json& pin = Received(result, index);
        EXPECT_EQ(pin["name"].text, "Distance");
        EXPECT_TRUE(pin["written"].boolean);
        EXPECT_EQ(pin["value"].text, c.distance);
        EXPECT_EQ(se::FloatBits(pin["value"].Float()), se::FloatBits(c.distance_value));
    }
    for (long long index : {4, 6}) {
        const Json& pin = Received(result, index);
        EXPECT_EQ(pin["name"].text, "Angle");
        EXPECT_TRUE(pin["written"].boolean);
        EXPECT_EQ(pin["value"].text, c.angle);
        EXPECT_EQ(se::FloatBits(pin["value"].Float()), se::FloatBits(c.angle_value));
    }
    EXPECT_EQ(Received(result, 3)["direction"].text, "DR_OUT");
    EXPECT_EQ(Received(result, 5)["direction"].text, "DR_IN");
}

INSTANTIATE_TEST_SUITE_P(Cases, RunPolarForm, ::testing::ValuesIn(kPolarCases), CaseNamed());

// The same in text: one line per pin with index, direction, name, value.
TEST(RunCommand, TextShowsOneLinePerPinWritten) {
    const ToolRun text = SemHost({"run", ModuleFile(), "--set", "X=1", "--set", "Y=-1", "--set", "Angle Mode=360"});
    ASSERT_EQ(text.code, 0) << text.err;
    EXPECT_EQ(text.out,
              "pin  dir  name      value\n"
              "3    out  Distance  1.4142135\n"
              "4    out  Angle     315\n"
              "5    in   Distance  1.4142135\n"
              "6    in   Angle     315\n");
}

// "Distance" and "Angle" name an output and an input each; a name sets the
// input, an index any pin.
struct PinNameCase {
    const char* name;
    const char* pin;
    long long index;
};
void PrintTo(const PinNameCase& c, std::ostream* os) { *os << c.name; }

const PinNameCase kPinNames[] = {
    {"a name with a space", "Angle Mode", 0},
    {"an input's name", "X", 1},
    {"the name of an output and an input", "Distance", 5},
    {"the other name of an output and an input", "Angle", 6},
    {"an output's index", "4", 4},
    {"an index with a leading zero", "05", 5},
};

class RunPinNames : public ::testing::TestWithParam<PinNameCase> {};

TEST_P(RunPinNames, SetThePinOfThatNameOrIndex) {
    const ToolRun run = SemHost({"run", ModuleFile(), "--json", "--set", std::string(GetParam().pin) + "=1"});
    ASSERT_EQ(run.code, 0) << run.err;
    const Json result = ParseJson(run.out);
    EXPECT_EQ(result["set"][0]["index"].Int(), GetParam().index);
}

INSTANTIATE_TEST_SUITE_P(Cases, RunPinNames, ::testing::ValuesIn(kPinNames), CaseNamed());

TEST(RunCsv, StreamsEveryRow) {
    // A quoted header field, spaces around fields, CRLF line ends, an empty
    // line, a choice by value and by label.
    const std::string input =
        "\"Angle Mode\" , X,Y\r\n"
        "1,1,-1\r\n"
        "\r\n"
        "0, 3 ,4\r\n"
        "360,0,-2\r\n";
    const ToolRun run = SemHost({"run", ModuleFile(), "--csv"}, input);
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out,
              "Distance,Angle\n"
              "1.4142135,315\n"
              "5,53.1301\n"
              "2,270\n");
}

TEST(RunCsv, StopsAtABadRowAfterWritingTheRowsBeforeIt) {
    const std::string input =
        "X,Y,Angle Mode\n"
        "3,4,180\n"
        "1,-1,360\n"
        "1,abc,360\n"
        "5,5,180\n";
    const ToolRun run = SemHost({"run", ModuleFile(), "--csv"}, input);
    EXPECT_EQ(run.code, 2);
    EXPECT_EQ(run.out,
              "Distance,Angle\n"
              "5,53.1301\n"
              "1.4142135,315\n");
    EXPECT_NE(run.err.find("line 4 (row 3)"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("\"Y\" (input, pin 2)"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("'abc' is not a number"), std::string::npos) << run.err;
    EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
}

// Each row notifies the columns whose value it changes, and no other.
TEST(RunCsv, NotifiesOnlyTheColumnsARowChanges) {
    const std::string trace_file = semtool_test::ScratchFile("csv-trace.jsonl");
    const semtool_test::ToolRun run =
        semtool_test::SemHost({"run", semtool_test::ModuleFile(), "--csv", "--trace=" + trace_file}, "X,Y\n3,4\n3,5\n3,5\n");
    const std::string trace = semtool_test::ReadFile(trace_file);
    std::remove(trace_file.c_str());
    ASSERT_EQ(run.code, 0) << run.err;
    std::vector<long long> notified;
    for (const std::string& line : semtool_test::Lines(trace)) {
        const semtool_test::Json call = semtool_test::ParseJson(line);
        if (call["phase"].text == "call" && call["name"].text == "GUIOP_PIN_CHANGED") notified.push_back(call["index"].Int());
    }
    EXPECT_EQ(notified, (std::vector<long long>{1, 2, 2}));  // X and Y, then Y, then nothing
}

// Every byte of the CSV input is accounted for: control bytes are refused
// where they stand, a line end may be CRLF, a byte order mark is passed
// over, and a line has a longest length. Some inputs are large: each case
// makes its own when it runs.
struct CsvCase {
    const char* name;
    std::function<std::string()> input;
    int code;
    std::string out;
    std::function<std::vector<std::string>()> said;  // in the one line on stderr, when code != 0
};
void PrintTo(const CsvCase& c, std::ostream* os) { *os << c.name; }

std::function<std::string()> Text(std::string text) {
    return [text] { return text; };
}
std::function<std::vector<std::string>()> Said(std::vector<std::string> words) {
    return [words] { return words; };
}

const std::string kHeader = "Distance,Angle\n";
const std::string kOverlong(60, '7');  // the first 60 bytes of a 10 MB value

const CsvCase kCsvCases[] = {
    {"NUL inside a row", Text(std::string("X\n3\0\n4\n", 7)), 2, kHeader,
     Said({"sem-host: stdin line 2, column 1 (byte 2 of the line): the control byte 0x00 (NUL) is not allowed"})},
    {"NUL in the header", Text(std::string("X,\0Y\n3,4\n", 9)), 2, "",
     Said({"sem-host: --csv: stdin line 1 (the header), column 2 (byte 3 of the line): the control byte 0x00"})},
    {"0x1A, the old end-of-file mark", Text("X,Y\n3,4\n\x1A\n1,1\n"), 2, kHeader + "5,53.1301\n",
     Said({"stdin line 3, column 1 (byte 1 of the line): the control byte 0x1A (SUB, an old end-of-file mark)"})},
    {"a UTF-8 byte order mark", Text("\xEF\xBB\xBFX,Y\n3,4\n"), 0, kHeader + "5,53.1301\n", Said({})},
    {"CRLF line ends", Text("X,Y\r\n3,4\r\n1,-1\r\n"), 0, kHeader + "5,53.1301\n1.4142135,-45\n", Said({})},
    {"a carriage return inside a line", Text("X,Y\r\n3\r,4\r\n"), 2, kHeader,
     Said({"stdin line 2, column 1 (byte 2 of the line): the control byte 0x0D (a carriage return inside the line)"})},
    {"a 10 MB value", [] { return "X\n" + std::string(10000000, '7') + "\n"; }, 2, kHeader,
     Said({"stdin line 2 (row 1), column 1: \"X\" (input, pin 1): '" + kOverlong +
           "...' (10000000 bytes) is out of the range of a 32-bit float"})},
    // A quote inside an unquoted field opens nothing: the comma after it ends the field.
    {"a control byte after a quote inside a field", Text("X,Y\n3\"4,\x01\n"), 2, kHeader,
     Said({"stdin line 2, column 2 (byte 5 of the line): the control byte 0x01 is not allowed"})},
    {"a 10 MB index in the header", [] { return "X," + std::string(10000000, '9') + "\n"; }, 2, "",
     Said({"--csv: header column 2: there is no pin with index '" + std::string(60, '9') +
           "...' (10000000 bytes); the module has 7 pins"})},
    {"a 10 MB name of a pin named twice", [] { return "X,0" + std::string(9999998, '0') + "1\n"; }, 2, "",
     Said({"--csv: header column 2 '" + std::string(60, '0') + "...' (10000000 bytes) names \"X\" (input, pin 1) again"})},
    {"a line one byte longer than the longest", [] { return "X\n" + std::string((size_t{16} << 20) + 1, '7') + "\n"; },
     2, kHeader, Said({"sem-host: stdin line 2 is longer than 16777216 bytes, the longest line the CSV input takes"})},
    {"a header longer than the longest", [] { return std::string((size_t{16} << 20) + 1, ' ') + "X\n"; }, 2, "",
     Said({"sem-host: --csv: stdin line 1 (the header) is longer than 16777216 bytes"})},
    {"the longest line and its carriage return",
     [] { return "X\n" + std::string((size_t{16} << 20) - 1, ' ') + "3\r\n"; }, 0, kHeader + "3,0\n", Said({})},
};

class RunCsvInput : public ::testing::TestWithParam<CsvCase> {};

TEST_P(RunCsvInput, EveryByteIsAccountedFor) {
    const CsvCase& c = GetParam();
    const ToolRun run = SemHost({"run", ModuleFile(), "--csv"}, c.input());
    EXPECT_EQ(run.code, c.code) << run.err.substr(0, 400);
    EXPECT_EQ(run.out, c.out);
    if (c.code == 0) {
        EXPECT_EQ(run.err, "");
    } else {
        EXPECT_LT(run.err.size(), 300u);
        ExpectOneMessage(run, c.said());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RunCsvInput, ::testing::ValuesIn(kCsvCases), CaseNamed());

// --timeout takes 0 (no limit) and fractions; not a negative or non-number.
struct TimeoutCase {
    const char* name;
    const char* timeout;
    int code;
};
void PrintTo(const TimeoutCase& c, std::ostream* os) { *os << c.name; }

const TimeoutCase kTimeouts[] = {
    {"zero, no limit", "0", 0}, {"a fraction", "0.5", 0}, {"a minute", "60", 0},
    {"negative", "-1", 2},      {"not a number", "nan", 2},
};

class RunTimeout : public ::testing::TestWithParam<TimeoutCase> {};

TEST_P(RunTimeout, TakesZeroForNoLimit) {
    const ToolRun run = SemHost({"run", ModuleFile(), "--set", "X=3", "--timeout", GetParam().timeout});
    EXPECT_EQ(run.code, GetParam().code) << "--timeout " << GetParam().timeout << ": " << run.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, RunTimeout, ::testing::ValuesIn(kTimeouts), CaseNamed());

TEST(RunCommand, ShowsWritesToPinsTheModuleNeverDescribed) {
    const ToolRun text = SemHost({"run", FixtureFile("fx_undescribed_write"), "--set", "X=3"});
    ASSERT_EQ(text.code, 0) << text.err;
    EXPECT_NE(text.out.find("\n-1   ?              7  (not described)\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("\n20   ?              2.5  (not described)\n"), std::string::npos) << text.out;

    const ToolRun json = SemHost({"run", FixtureFile("fx_undescribed_write"), "--set", "X=3", "--json"});
    ASSERT_EQ(json.code, 0) << json.err;
    const Json result = ParseJson(json.out);
    const Json& received = result["received"];
    ASSERT_EQ(received.size(), 6u) << json.out;
    EXPECT_EQ(received[3]["index"].Int(), 6);
    EXPECT_TRUE(received[3]["described"].boolean);
    EXPECT_EQ(received[4]["index"].Int(), -1);
    EXPECT_FALSE(received[4]["described"].boolean);
    EXPECT_EQ(received[4]["value"].text, "7");
    EXPECT_EQ(received[5]["index"].Int(), 20);
    EXPECT_EQ(received[5]["name"].kind, Json::Null);
    EXPECT_EQ(received[5]["value"].text, "2.5");
}

TEST(RunCommand, ShowsTheTextAnOutputPinWasWritten) {
    const ToolRun text = SemHost({"run", FixtureFile("fx_text_output"), "--set", "X=3"});
    ASSERT_EQ(text.code, 0) << text.err;
    EXPECT_NE(text.out.find("\n3    out  Distance  \"far from the origin, as text\"\n"), std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("\n4    out  Angle     0  (not written)\n"), std::string::npos) << text.out;

    const ToolRun json = SemHost({"run", FixtureFile("fx_text_output"), "--set", "X=3", "--json"});
    ASSERT_EQ(json.code, 0) << json.err;
    const Json result = ParseJson(json.out);
    const Json& distance = result["received"][0];
    EXPECT_EQ(distance["index"].Int(), 3) << json.out;
    EXPECT_TRUE(distance["written"].boolean);
    EXPECT_EQ(distance["value"].text, "far from the origin, as text");
}

#if !defined(_WIN32)
using semtool_test::InShell;

TEST(RunStreams, AClosedStandardStreamTakesNothingOfTheOthers) {
    // Without stdout: the trace file does not take its place, and the output
    // that cannot be written is an error.
    const std::string trace_file = semtool_test::ScratchFile("closed.jsonl");
    const ToolRun closed = InShell("exec >&-; exec \"$0\" \"$@\"",
                                   {"run", ModuleFile(), "--set", "X=3", "--trace=" + trace_file});
    EXPECT_EQ(closed.code, 5) << closed.err;
    ExpectOneMessage(closed, {"sem-host: cannot write to stdout: "});
    const std::vector<std::string> trace = Lines(semtool_test::ReadFile(trace_file));
    semtool_test::RemoveFile(trace_file);
    ASSERT_FALSE(trace.empty());
    for (const std::string& line : trace) EXPECT_EQ(line.rfind("{\"phase\":", 0), 0u) << line;

    // Without stderr: what the module prints goes nowhere, never into the JSON.
    const ToolRun quiet = InShell("exec 2>&-; exec \"$0\" \"$@\"", {"info", FixtureFile("fx_noisy_stdout"), "--json"});
    EXPECT_EQ(quiet.code, 0);
    EXPECT_NO_THROW(ParseJson(quiet.out)) << quiet.out;
    EXPECT_EQ(quiet.out.find("describing pin"), std::string::npos) << quiet.out;
}

TEST(RunStreams, APipeClosedByItsReaderEndsTheToolByTheConvention) {
    // 200,000 rows: more output than a pipe holds, so the tool writes after
    // the reader has gone.
    std::string rows = "X\n";
    for (int i = 0; i < 200000; ++i) rows += "3\n";
    const std::string script =
        "status=$( { { \"$0\" \"$@\"; echo $? >&3; } | head -c 10 >/dev/null; } 3>&1 )\n"
        "echo \"status $status\"\n";
    const ToolRun by_signal = semtool_test::Run("/bin/sh", {"-c", script, SEM_HOST_FILE, "run", ModuleFile(), "--csv"}, rows);
    EXPECT_EQ(by_signal.out, "status 141\n") << by_signal.err;  // 128 + SIGPIPE
    EXPECT_EQ(by_signal.err, "");
    const ToolRun ignored =
        semtool_test::Run("/bin/sh", {"-c", "trap '' PIPE\n" + script, SEM_HOST_FILE, "run", ModuleFile(), "--csv"}, rows);
    EXPECT_EQ(ignored.out, "status 5\n") << ignored.err;
    ExpectOneMessage(ignored, {"sem-host: cannot write to stdout: Broken pipe"});
}

TEST(RunStreams, AnEndlessLineIsRefusedWithinTheLongestLine) {
    // A stream of NULs that never ends is refused at its first byte, a line
    // of digits that never ends once it passes the longest line.
    const ToolRun nuls = InShell("{ printf 'X\\n'; cat /dev/zero; } | \"$0\" \"$@\"", {"run", ModuleFile(), "--csv"});
    EXPECT_EQ(nuls.code, 2) << nuls.err;
    EXPECT_EQ(nuls.out, "Distance,Angle\n");
    ExpectOneMessage(nuls, {"sem-host: stdin line 2, column 1 (byte 1 of the line): the control byte 0x00 (NUL)"});

    const ToolRun digits = InShell("{ printf 'X\\n'; yes 7 | tr -d '\\n'; } | \"$0\" \"$@\"", {"run", ModuleFile(), "--csv"});
    EXPECT_EQ(digits.code, 2) << digits.err;
    ExpectOneMessage(digits, {"sem-host: stdin line 2 is longer than 16777216 bytes"});
}

#endif

}  // namespace
