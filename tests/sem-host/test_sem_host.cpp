// sem-host end to end: the built tool run as a user runs it, on the built
// module file, with its output read back.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "polar/about.h"
#include "polar/pins.h"
#include "tests/support/sem_host_run.h"
#include "se_sdk2/se_float_bits.h"

namespace {

using semtool_test::Json;
using semtool_test::Lines;
using semtool_test::ParseJson;
using semtool_test::ModuleFile;
using semtool_test::SemHost;
using semtool_test::ToolRun;

// The member of `received` for pin `index`.
const Json& Received(const Json& run, long long index) {
    // Pins are matched by their "index" member, not by their place in the array: "received" starts
    // at pin 3 in the runs below, so the first element is not pin 0. The reference returned points
    // into `run`, which has to outlive it.
    for (const Json& pin : run["received"].items)
        if (pin["index"].Int() == index) return pin;
    return Json::Missing();
}

// The expected texts, names, directions and types come from the same polar tables the module is
// described by, so a changed pin table is followed without an edit here. The property bits,
// framework version, record magics and pin flags are literals and have to be changed by hand.
TEST(SemHost, InfoJsonDescribesTheModuleAsItsPinTableSays) {
    const ToolRun run = SemHost({"info", ModuleFile(), "--json"});
    // A failed run leaves no report worth parsing, so the test stops here and shows what the tool
    // said on stderr.
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const Json info = ParseJson(run.out);

    const Json& d = info["descriptor"];
    EXPECT_EQ(d["identifier"].text, polar::kIdentifier);
    EXPECT_EQ(d["displayName"].text, polar::kDisplayName);
    EXPECT_EQ(d["aboutText"].text, polar::kAboutText);
    EXPECT_EQ(d["propertyBits"].Int(), 256);
    EXPECT_EQ(d["frameworkVersion"].Int(), 2230);
    // The magics of the DSP and the GUI record differ by one, so a report that swaps the two
    // records fails here.
    EXPECT_EQ(info["dspRecord"]["magic"].Int(), 0x5345504C);
    EXPECT_EQ(info["dspRecord"]["version"].Int(), 1);
    EXPECT_EQ(info["guiRecord"]["magic"].Int(), 0x5345504D);
    EXPECT_EQ(info["guiRecord"]["version"].Int(), 1);
    // The kind is checked apart from the value: the report has to hold a real true or false here,
    // not a null or a number.
    EXPECT_EQ(info["pinsTruncated"].kind, Json::Bool);
    EXPECT_FALSE(info["pinsTruncated"].boolean);

    const Json& pins = info["pins"];
    // Fatal on a mismatch, because the loop below uses the same index for the pin table and for
    // the reported array.
    ASSERT_EQ(pins.size(), static_cast<size_t>(polar::kPinCount));
    for (int32_t i = 0; i < polar::kPinCount; ++i) {
        SCOPED_TRACE("pin " + std::to_string(i));
        const polar::PinSpec& entry = polar::kPins[i];
        const Json& pin = pins[static_cast<size_t>(i)];
        EXPECT_EQ(pin["index"].Int(), i);
        EXPECT_EQ(pin["name"].text, entry.name);
        EXPECT_EQ(pin["direction"].text, entry.direction == DR_OUT ? "DR_OUT" : "DR_IN");
        EXPECT_EQ(pin["directionCode"].Int(), entry.direction);
        EXPECT_EQ(pin["datatype"].text, entry.datatype == DT_CHOICE ? "DT_CHOICE" : "DT_REAL");
        EXPECT_EQ(pin["datatypeCode"].Int(), entry.datatype);
        EXPECT_EQ(pin["flags"].Int(), 0x400);
        ASSERT_EQ(pin["flagNames"].size(), 1u);
        EXPECT_EQ(pin["flagNames"][0].text, "IO_UI_COMMUNICATION");
        // A pin without a value text has a null pointer in the table, and the report has to say
        // null for it, not an empty string.
        if (entry.valueText) {
            EXPECT_EQ(pin["valueText"].text, entry.valueText);
        } else {
            EXPECT_EQ(pin["valueText"].kind, Json::Null);
        }
        EXPECT_EQ(pin["listProblem"].kind, Json::Null);
        // Only a choice pin has a list of choices. For the other pins the member is null, not an
        // empty array, and the checks after this block do not apply.
        if (entry.datatype != DT_CHOICE) {
            EXPECT_EQ(pin["choices"].kind, Json::Null);
            continue;
        }
        // "180,360": the entry "180" has the value 0, "360" the value 1.
        const Json& choices = pin["choices"];
        // The two entries are written out for the list "180,360" and are expected of every
        // DT_CHOICE pin, so a choice pin with another list needs its own expectation here.
        ASSERT_EQ(choices.size(), 2u);
        EXPECT_EQ(choices[0]["index"].Int(), 0);
        EXPECT_EQ(choices[0]["value"].Int(), 0);
        EXPECT_EQ(choices[0]["label"].text, "180");
        EXPECT_EQ(choices[1]["index"].Int(), 1);
        EXPECT_EQ(choices[1]["value"].Int(), 1);
        EXPECT_EQ(choices[1]["label"].text, "360");
    }
}

// The text report is checked by searching for whole pieces of lines, spaces included, so a changed
// column width or label fails as a changed value does. Each failure prints the whole report.
TEST(SemHost, InfoTextListsEveryPinAndTheChoices) {
    const ToolRun run = SemHost({"info", ModuleFile()});
    ASSERT_EQ(run.code, 0) << run.err;
    const std::string& out = run.out;
    EXPECT_NE(out.find("identifier         Quorvel_GUI-Amb\n"), std::string::npos) << out;
    EXPECT_NE(out.find("  | Mode : 180 degrees or 360 degrees\n"), std::string::npos) << out;
    EXPECT_NE(out.find("DSP record         magic 0x5345504C, version 1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("choice 1: value 1, label \"360\"\n"), std::string::npos) << out;
    for (int32_t i = 0; i < polar::kPinCount; ++i) {
        // Names repeat (pins 3 and 5 are both "Distance"), so it is the search by index and
        // direction that tells pins apart; this one finds the flag name, two spaces and the pin
        // name at the end of a line.
        const std::string tail = std::string("IO_UI_COMMUNICATION  ") + polar::kPins[i].name + "\n";
        // The input direction is padded to "in " to be as wide as "out", which keeps the columns
        // after it aligned.
        EXPECT_NE(out.find("  " + std::to_string(i) + "      " + (polar::kPins[i].direction == DR_OUT ? "out" : "in ")),
                  std::string::npos)
            << "pin " << i << "\n" << out;
        EXPECT_NE(out.find(tail), std::string::npos) << tail;
    }
}

// Each case runs the tool once with --json and compares pins 3 to 6 both as text and as float
// bits. The last part repeats one case without --json to pin down the text table.
TEST(SemHost, RunGivesThePolarFormInBothAngleModes) {
    struct Case {
        std::vector<std::string> sets;
        const char* distance;
        float distance_value;
        const char* angle;
        float angle_value;
    };
    // X=1, Y=-1 gives the distance 1.4142135 and the angle -45 in the default mode; with the 360
    // degree mode the negative angle has 360 added, so -45 becomes 315 and the -90 of X=0, Y=-2
    // becomes 270. The last case sets the mode before the coordinates, so the order of the sets
    // must not matter to the result.
    const Case cases[] = {
        {{"X=3", "Y=4"}, "5", 5.0f, "53.1301", 53.1301003f},
        {{"1=3", "2=4"}, "5", 5.0f, "53.1301", 53.1301003f},  // pins by index
        {{"X=1", "Y=-1"}, "1.4142135", 1.41421354f, "-45", -45.0f},
        {{"X=1", "Y=-1", "Angle Mode=360"}, "1.4142135", 1.41421354f, "315", 315.0f},  // by label
        {{"X=1", "Y=-1", "Angle Mode=1"}, "1.4142135", 1.41421354f, "315", 315.0f},    // by value
        {{"Angle Mode=360", "X=0", "Y=-2"}, "2", 2.0f, "270", 270.0f},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"run", ModuleFile(), "--json"};
        std::string what;
        for (const std::string& s : c.sets) {
            // The option and its PIN=VALUE are two separate arguments, so a pin name with a space,
            // as in "Angle Mode=360", stays in one piece.
            args.push_back("--set");
            args.push_back(s);
            what += " --set " + s;
        }
        SCOPED_TRACE(what);
        const ToolRun run = SemHost(args);
        ASSERT_EQ(run.code, 0) << run.err;
        const Json result = ParseJson(run.out);
        // The report has one "set" entry for each --set given, so a dropped or merged one shows up
        // here.
        ASSERT_EQ(result["set"].size(), c.sets.size());
        // Every output, and the inputs 5 and 6 that the module writes too.
        ASSERT_EQ(result["received"].size(), 4u);
        // The module writes the distance to output 3 and to input 5, and both have to carry the
        // same name, text and value.
        for (long long index : {3, 5}) {
            const Json& pin = Received(result, index);
            EXPECT_EQ(pin["name"].text, "Distance");
            EXPECT_TRUE(pin["written"].boolean);
            EXPECT_EQ(pin["value"].text, c.distance);
            // Comparing bits asks for the very same float, with no tolerance and with 0 and -0
            // kept apart. It also shows that the printed digits suffice: "1.4142135" has to read
            // back as 1.41421354f.
            EXPECT_EQ(se::FloatBits(pin["value"].Float()), se::FloatBits(c.distance_value));
        }
        for (long long index : {4, 6}) {
            const Json& pin = Received(result, index);
            EXPECT_EQ(pin["name"].text, "Angle");
            EXPECT_TRUE(pin["written"].boolean);
            EXPECT_EQ(pin["value"].text, c.angle);
            EXPECT_EQ(se::FloatBits(pin["value"].Float()), se::FloatBits(c.angle_value));
        }
        // The two pins named "Distance" differ only in index and direction, so the direction is
        // what shows a reader of the report which one is the output.
        EXPECT_EQ(Received(result, 3)["direction"].text, "DR_OUT");
        EXPECT_EQ(Received(result, 5)["direction"].text, "DR_IN");
    }

    // The same in text: one line per pin with index, direction, name, value.
    const ToolRun text = SemHost({"run", ModuleFile(), "--set", "X=1", "--set", "Y=-1", "--set", "Angle Mode=360"});
    ASSERT_EQ(text.code, 0) << text.err;
    // The whole output is compared, so the header, the column widths and the order of the pins are
    // all fixed here, and any extra line fails.
    EXPECT_EQ(text.out,
              "pin  dir  name      value\n"
              "3    out  Distance  1.4142135\n"
              "4    out  Angle     315\n"
              "5    in   Distance  1.4142135\n"
              "6    in   Angle     315\n");
}

// The value 1 suits each pin tried: it is a plain number for the DT_REAL pins and the value of the
// choice "360" for "Angle Mode". So only the way the pin is named differs between the cases.
TEST(SemHost, APinNameSetsTheInputOfThatName) {
    struct Case {
        const char* pin;
        long long index;
    };
    // "Distance" and "Angle" name an output and an input each; a name sets the
    // input, an index any pin.
    const Case cases[] = {{"Angle Mode", 0}, {"X", 1}, {"Distance", 5}, {"Angle", 6}, {"4", 4}, {"05", 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pin);
        const ToolRun run = SemHost({"run", ModuleFile(), "--json", "--set", std::string(c.pin) + "=1"});
        ASSERT_EQ(run.code, 0) << run.err;
        const Json result = ParseJson(run.out);
        // The report gives the index the tool resolved the name to, so the test needs no look at
        // the values written.
        EXPECT_EQ(result["set"][0]["index"].Int(), c.index);
    }
}

TEST(SemHost, CsvStreamsEveryRow) {
    // A quoted header field, spaces around fields, CRLF line ends, an empty
    // line, a choice by value and by label.
    const std::string input =
        "\"Angle Mode\" , X,Y\r\n"
        "1,1,-1\r\n"
        "\r\n"
        "0, 3 ,4\r\n"
        "360,0,-2\r\n";
    // The second argument is the text the tool reads from stdin; with --csv the pins are named by
    // its header line and not by --set.
    const ToolRun run = SemHost({"run", ModuleFile(), "--csv"}, input);
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // Three rows come out for four lines after the header, as the empty line gives no row. Row one
    // has mode value 1 and so 315, row two has mode 0 and 3, 4 and so 5 and 53.1301, and row three
    // names the mode by its label 360 and gives 270.
    EXPECT_EQ(run.out,
              "Distance,Angle\n"
              "1.4142135,315\n"
              "5,53.1301\n"
              "2,270\n");
}

// Rows are computed and written one by one, so a bad value in the third row leaves the first two
// results on stdout, and the good row after it is never reached.
TEST(SemHost, CsvStopsAtABadRowAfterWritingTheRowsBeforeIt) {
    const std::string input =
        "X,Y,Angle Mode\n"
        "3,4,180\n"
        "1,-1,360\n"
        "1,abc,360\n"
        "5,5,180\n";
    const ToolRun run = SemHost({"run", ModuleFile(), "--csv"}, input);
    // Not fatal, unlike the checks for success elsewhere: the output and the message are worth
    // checking whatever the exit code was.
    EXPECT_EQ(run.code, 2);
    EXPECT_EQ(run.out,
              "Distance,Angle\n"
              "5,53.1301\n"
              "1.4142135,315\n");
    EXPECT_NE(run.err.find("line 4 (row 3)"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("pin 2 \"Y\""), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("'abc' is not a number"), std::string::npos) << run.err;
    EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
}

// Each case makes one change and follows it through the trace in three passes: every line is
// parsed and has all its keys, every call is paired with its return, and then the host's calls and
// the module's answers to the change are compared with fixed sequences.
TEST(SemHost, TraceShowsEveryCallInTheOrderTheModuleMustMakeThem) {
    struct Case {
        const char* set;
        int32_t notified;
        std::vector<long long> reads;  // GH_PIN_READ pins after the notification
        float distance;
        float angle;
    };
    // The changed pin is read first and the others it needs after it: X reads 1 then 2, Y reads 2
    // then 1, and the mode reads 0, 1 and 2. Inputs that were not set are 0, so X=3 alone gives
    // distance 3 and angle 0, and Y=4 alone gives 4 and 90.
    const Case cases[] = {
        {"X=3", 1, {1, 2}, 3.0f, 0.0f},
        {"Y=4", 2, {2, 1}, 4.0f, 90.0f},
        {"Angle Mode=360", 0, {0, 1, 2}, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.set);
        const std::string trace_file = semtool_test::ScratchFile("trace.jsonl");
        const ToolRun run = SemHost({"run", ModuleFile(), "--set", c.set, "--trace=" + trace_file});
        // The trace is read and its file removed before the first ASSERT, since a failed ASSERT
        // leaves the test at once and would leave the file behind.
        const std::string trace = semtool_test::ReadFile(trace_file);
        std::remove(trace_file.c_str());
        ASSERT_EQ(run.code, 0) << run.err;
        EXPECT_EQ(run.err, "");

        std::vector<Json> lines;
        for (const std::string& line : Lines(trace)) {
            // A line that is not JSON is reported with its text. The check is fatal, as the key
            // checks below look at the element just added.
            ASSERT_NO_THROW(lines.push_back(ParseJson(line))) << line;
            // Every line has the full set of keys, calls and returns alike; a key that has nothing
            // to say holds a null or a zero instead of being left out.
            for (const char* key : {"phase", "seq", "direction", "half", "entry", "opcode", "name", "index", "value",
                                    "ptr", "fvalue", "answer"})
                ASSERT_TRUE(lines.back().Has(key)) << key << " in " << line;
        }
        // Each call is one "call" line, numbered in order, and one "return"
        // line with its answer later on.
        std::vector<const Json*> calls;
        // `calls` keeps pointers into `lines`, which is complete by now. Adding to `lines` after
        // this point could move its elements and leave those pointers dangling.
        for (size_t i = 0; i < lines.size(); ++i) {
            if (lines[i]["phase"].text != "call") continue;
            // The size before the push is the number of calls seen so far, so sequence numbers
            // start at 0 and have no gaps.
            EXPECT_EQ(lines[i]["seq"].Int(), static_cast<long long>(calls.size()));
            EXPECT_EQ(lines[i]["answer"].kind, Json::Null);
            calls.push_back(&lines[i]);
            // The return need not be the next line: a host call such as GUIOP_PIN_CHANGED returns
            // only after the module's own calls made inside it. So the search runs forward to the
            // return with the same number, and reaching the end means there is none.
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
        // Every call has its return by now, so twice their number being all lines proves that no
        // stray return or line of another phase is left.
        ASSERT_EQ(calls.size() * 2, lines.size());

        // The host's calls: descriptor, DSP half and its pins (until the
        // module answers 0), GUI half, open, start, the change, the closes.
        std::vector<std::string> host_calls;
        for (const Json* call : calls) {
            if ((*call)["direction"].text != "host->module") continue;
            const std::string& name = (*call)["name"].text;
            // Entry points such as makeModule have no opcode name, so the entry stands in for it.
            host_calls.push_back(name.empty() ? (*call)["entry"].text : name);
        }
        std::vector<std::string> expected{"getModuleProperties", "makeModule"};
        // The bound is inclusive on purpose: there is one call more than there are pins, the last
        // being the one the module answers with 0 to end the list.
        for (int i = 0; i <= polar::kPinCount; ++i) expected.push_back("DSPOP_DESCRIBE_PIN");
        for (const char* name : {"makeModule", "DSPOP_OPEN", "GUIOP_START", "GUIOP_PIN_CHANGED", "GUIOP_CLOSE",
                                 "DSPOP_CLOSE"})
            expected.push_back(name);
        EXPECT_EQ(host_calls, expected);

        // What the GUI half does for the change: the reads, then distance,
        // angle, distance, angle to pins 3, 4, 5, 6.
        size_t changed = 0;
        while (changed < calls.size() && (*calls[changed])["name"].text != "GUIOP_PIN_CHANGED") ++changed;
        // Without the notification the index would be one past the end, so the test stops before
        // using it.
        ASSERT_LT(changed, calls.size());
        EXPECT_EQ((*calls[changed])["index"].Int(), c.notified);
        std::vector<const Json*> inner;
        // Call lines stand in the order the calls began, so the module's calls right after the
        // notification are those made while handling it. The host's next call, GUIOP_CLOSE, ends
        // the run.
        for (size_t i = changed + 1; i < calls.size() && (*calls[i])["direction"].text == "module->host"; ++i)
            inner.push_back(calls[i]);
        // The reads plus four writes and nothing else. It is fatal because the loops below index
        // `inner` up to this size.
        ASSERT_EQ(inner.size(), c.reads.size() + 4);
        for (size_t i = 0; i < c.reads.size(); ++i) {
            EXPECT_EQ((*inner[i])["name"].text, "GH_PIN_READ");
            EXPECT_EQ((*inner[i])["opcode"].Int(), 14);
            EXPECT_EQ((*inner[i])["half"].text, "gui");
            EXPECT_EQ((*inner[i])["index"].Int(), c.reads[i]);
        }
        // Place w belongs to pin 3 + w: 3 and 5 get the distance, 4 and 6 the angle.
        const float written[] = {c.distance, c.angle, c.distance, c.angle};
        for (size_t w = 0; w < 4; ++w) {
            const Json& call = *inner[c.reads.size() + w];
            EXPECT_EQ(call["name"].text, "GH_PIN_WRITE");
            EXPECT_EQ(call["opcode"].Int(), 15);
            EXPECT_EQ(call["index"].Int(), static_cast<long long>(3 + w));
            // The number written travels in "fvalue", and the integer argument stays 0.
            EXPECT_EQ(call["value"].Int(), 0);
            EXPECT_EQ(se::FloatBits(call["fvalue"].Float()), se::FloatBits(written[w]));
        }
    }
}

// Each case gives the arguments, the text on stdin, the exit code and pieces of the message that
// have to be in it. The code separates a wrong command line or input value (2), a file that is no
// usable module (3) and output that cannot be written (5).
TEST(SemHost, ErrorsNameTheProblemAndTheValue) {
    // A file that exists but holds plain text takes another way through the loader than the
    // missing file in the next case, yet both end with code 3 and name the file.
    const std::string not_a_module = semtool_test::ScratchFile("not_a_module.sem");
    semtool_test::WriteFile(not_a_module, "this is a text file, not a module\n");
    struct Case {
        std::vector<std::string> args;
        std::string stdin_text;
        int code;
        std::vector<std::string> said;  // each in stderr
    };
    const std::string m = ModuleFile();
    // In the list, 1e39 is a well-formed number but above the largest 32-bit float, about 3.4e38,
    // so it gets a message of its own instead of "is not a number". A wrong choice or pin name is
    // answered with the ones that exist.
    const Case cases[] = {
        {{"info", not_a_module}, "", 3, {not_a_module}},
        {{"run", "no-such-module.sem"}, "", 3, {"no-such-module.sem"}},
        {{"info", SEM_HOST_MISSING_EXPORT_FILE}, "", 3, {"does not export 'makeModule'"}},
        {{"run", m, "--set", "Z=1"}, "", 2, {"unknown pin 'Z'", "1 \"X\""}},
        {{"run", m, "--set", "X=abc"}, "", 2, {"pin 1 \"X\"", "'abc' is not a number"}},
        {{"run", m, "--set", "X=1e39"}, "", 2, {"'1e39' is out of the range of a 32-bit float"}},
        {{"run", m, "--set", "Angle Mode=90"}, "", 2, {"'90' is not a choice", "\"180\" = 0", "\"360\" = 1"}},
        {{"run", m, "--set", "9=1"}, "", 2, {"no pin with index 9"}},
        {{"run", m, "--set", "X"}, "", 2, {"PIN=VALUE", "'X'"}},
        {{"run", m, "--csv"}, "X,Q\n1,2\n", 2, {"header column 2", "unknown pin 'Q'"}},
        {{"run", m, "--csv"}, "X,X\n1,2\n", 2, {"header column 2", "again"}},
        {{"run", m, "--csv"}, "", 2, {"no header line"}},
        {{"run", m, "--csv", "--set", "X=1"}, "", 2, {"--csv"}},
        // A trace file that cannot be opened is an output error, like one that cannot be written.
        {{"run", m, "--trace=no-such-folder/trace.jsonl"}, "", 5, {"no-such-folder/trace.jsonl"}},
        {{"run", m, "--trace=."}, "", 5, {"cannot open the trace file '.'"}},
        {{"run", m, "--trace="}, "", 2, {"'--trace=' names no FILE (--trace alone takes none)"}},
        {{"info", m, "--timeout", "0x10"}, "", 2, {"--timeout takes seconds", "'0x10'"}},
        {{"info", m, "--timeout", " 5"}, "", 2, {"--timeout takes seconds", "' 5'"}},
        {{"info", m, "--timeout", "1e5"}, "", 2, {"--timeout takes seconds", "'1e5'"}},
#if !defined(_WIN32)
        // A trace that cannot be written is an output error, like stdout.
        {{"run", m, "--set", "X=1", "--trace=/dev/full"}, "", 5, {"cannot write the trace to '/dev/full'"}},
        {{"info", m, "--trace=/dev/full"}, "", 5, {"cannot write the trace to '/dev/full'"}},
#endif
        {{"--trace", "validate", m}, "", 2, {"--trace goes with info and run"}},
        // A trace file after a space is taken for a second FILE: the message says how to give it.
        {{"info", m, "--trace", "t.jsonl"}, "", 2, {"one FILE only", "'--trace=t.jsonl'"}},
        {{"run", m, "--trace", "t.jsonl", "--set", "X=1"}, "", 2, {"one FILE only", "'--trace=t.jsonl'"}},
        {{"--trace", "t.jsonl", "info", m}, "", 2, {"unknown command 't.jsonl'", "'--trace=t.jsonl'"}},
        {{"run", m, "--trace=t.jsonl", "--trace-addresses=octal"}, "", 2, {"--trace-addresses takes names or hex"}},
        {{"info", m, "--timeout", "soon"}, "", 2, {"--timeout takes seconds", "'soon'"}},
        {{"run", m, "--frobnicate"}, "", 2, {"'--frobnicate'"}},
        {{"run"}, "", 2, {"FILE is missing"}},
        {{"explode", m}, "", 2, {"unknown command 'explode'"}},
        {{}, "", 2, {"no command"}},
    };
    for (const Case& c : cases) {
        std::string what;
        for (const std::string& a : c.args) what += " [" + a + "]";
        SCOPED_TRACE(what);
        const ToolRun run = SemHost(c.args, c.stdin_text);
        EXPECT_EQ(run.code, c.code) << run.err;
        EXPECT_EQ(run.out, "");  // nothing partial
        // rfind with position 0 tries only the start of the string, so this is a test for the
        // prefix.
        EXPECT_EQ(run.err.rfind("sem-host: ", 0), 0u) << run.err;
        // One line per error, so that a script can take stderr as the message; a second line would
        // also show a follow-up error.
        EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
        for (const std::string& s : c.said) EXPECT_NE(run.err.find(s), std::string::npos) << s << " in " << run.err;
    }
    // The loop above has only EXPECT checks, which do not leave the test, so the file is removed
    // even when a case fails. An ASSERT added there would skip this line.
    std::remove(not_a_module.c_str());
}

TEST(SemHost, HelpListsEveryExitCode) {
    for (const char* command : {"--help", "info", "run"}) {
        SCOPED_TRACE(command);
        // "--help" stands alone for the general help and follows the command for the others, hence
        // the two forms.
        const ToolRun run = std::string(command) == "--help" ? SemHost({"--help"}) : SemHost({command, "--help"});
        ASSERT_EQ(run.code, 0) << run.err;
        // The two leading spaces belong to the search, so the digit has to start an entry of the
        // indented list and cannot be found inside other text.
        for (const char* code : {"  0 success", "  2 usage", "  3 the file", "  4 the module crashed, threw or hung",
                                 "  5 stdout, the trace", "  6 the tool itself failed"})
            EXPECT_NE(run.out.find(code), std::string::npos) << code << " in\n" << run.out;
        EXPECT_NE(run.out.find("--timeout SECONDS"), std::string::npos) << run.out;
    }
    EXPECT_NE(SemHost({"--help"}).out.find("options of info and run"), std::string::npos);
}

TEST(SemHost, HelpAndVersion) {
    struct Case {
        std::vector<std::string> args;
        const char* starts;
    };
    // A --help after a malformed --set value still prints the help and succeeds. The version is
    // followed by a space in the expected text, so a longer version that merely begins with the
    // same digits does not match.
    const Case cases[] = {
        {{"--help"}, "sem-host: loads a module file"},
        {{"-h"}, "sem-host: loads a module file"},
        {{"info", "--help"}, "usage: sem-host info FILE"},
        {{"run", "--help"}, "usage: sem-host run FILE"},
        {{"run", ModuleFile(), "--set", "nonsense", "--help"}, "usage: sem-host run FILE"},
        {{"--version"}, "sem-host " SEM_HOST_VERSION " "},
        {{"-V"}, "sem-host " SEM_HOST_VERSION " "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const ToolRun run = SemHost(c.args);
        EXPECT_EQ(run.code, 0) << run.err;
        EXPECT_EQ(run.out.rfind(c.starts, 0), 0u) << run.out;
        EXPECT_EQ(run.err, "");
    }
}

// The help of run holds for any module: it names no pin of the polar module.
TEST(SemHost, RunHelpNamesNoPinOfOneModule) {
    const ToolRun run = SemHost({"run", "--help"});
    ASSERT_EQ(run.code, 0) << run.err;
    // These are pin names, a choice list and a pin number of the polar module; each would be wrong
    // in the help for another module.
    for (const char* name : {"Distance", "Angle", "180,360", "pins 5"})
        EXPECT_EQ(run.out.find(name), std::string::npos) << name << " in\n" << run.out;
}

// info and run write their JSON with the tool's version and the format's,
// every key in camelCase, as validate does.
TEST(SemHost, JsonReportsCarryTheVersionsAndCamelCaseKeys) {
    // The rules of validate are narrowed to descriptor.*, which is enough to get a report with its
    // usual members.
    const std::vector<std::vector<std::string>> commands = {
        {"info", ModuleFile(), "--json"},
        {"run", ModuleFile(), "--json", "--set", "X=3"},
        {"validate", ModuleFile(), "--json", "--only", "descriptor.*"},
    };
    for (const auto& args : commands) {
        SCOPED_TRACE(args[0]);
        const ToolRun run = SemHost(args);
        ASSERT_EQ(run.code, 0) << run.err;
        // parse throws on malformed text, which GoogleTest reports as a failure of this test, so
        // no check of its own is needed.
        const nlohmann::json report = nlohmann::json::parse(run.out);
        EXPECT_EQ(report["tool"], "sem-host");
        EXPECT_EQ(report["toolVersion"], SEM_HOST_VERSION);
        EXPECT_EQ(report["formatVersion"], 1);
        // The walk calls itself, which a lambda held in an auto variable cannot do by name, so it
        // is kept in a std::function and captured by reference. It goes through objects and arrays
        // at any depth and rejects keys with an underscore.
        std::function<void(const nlohmann::json&)> walk = [&](const nlohmann::json& j) {
            if (j.is_object())
                for (auto it = j.begin(); it != j.end(); ++it) {
                    EXPECT_EQ(it.key().find('_'), std::string::npos) << it.key();
                    walk(it.value());
                }
            else if (j.is_array())
                for (const auto& e : j) walk(e);
        };
        walk(report);
    }
}

// Colour for the verdicts of validate's text report only when asked for or
// on a terminal (here stdout is a pipe).
TEST(SemHost, ValidateColoursVerdictsWhenAsked) {
    const std::string m = ModuleFile();
    const ToolRun plain = SemHost({"validate", m, "--only", "descriptor.*"});
    ASSERT_EQ(plain.code, 0) << plain.err;
    // Every colour sequence starts with the escape character, so its absence shows that no colour
    // was written.
    EXPECT_EQ(plain.out.find('\033'), std::string::npos) << plain.out;
    const ToolRun always = SemHost({"validate", m, "--only", "descriptor.*", "--color=always"});
    ASSERT_EQ(always.code, 0) << always.err;
    // The colour is reset right after the word and before the padding, so the rule names stay in
    // one column with colour on or off.
    EXPECT_NE(always.out.find("  \033[32mpass\033[0m     descriptor.texts\n"), std::string::npos) << always.out;
    const ToolRun bare = SemHost({"validate", m, "--only", "descriptor.*", "--color"});
    // The output goes to a pipe here as well, so colour can come only from the bare option, which
    // therefore counts as asking for it.
    EXPECT_NE(bare.out.find('\033'), std::string::npos) << bare.out;
    const ToolRun never = SemHost({"validate", m, "--only", "descriptor.*", "--color=never", "--json"});
    EXPECT_EQ(never.out.find('\033'), std::string::npos) << never.out;
}

// The trace is one compact JSON object per line, without spaces, "phase"
// first; the layout that scripts reading it with line tools rely on.
TEST(SemHost, TraceLinesAreCompactObjectsPhaseFirst) {
    const std::string trace_file = semtool_test::ScratchFile("compact.jsonl");
    const ToolRun run = SemHost({"run", ModuleFile(), "--set", "X=3", "--trace=" + trace_file});
    const std::string trace = semtool_test::ReadFile(trace_file);
    std::remove(trace_file.c_str());
    ASSERT_EQ(run.code, 0) << run.err;
    // The tail holds everything from the direction to the answer, in its exact order and spelling.
    // The sequence number before it is left open, so the test does not depend on how many calls
    // come earlier.
    const std::string tail =
        ",\"direction\":\"module->host\",\"half\":\"gui\",\"entry\":\"callback\",\"opcode\":15,"
        "\"name\":\"GH_PIN_WRITE\",\"index\":3,\"value\":0,\"ptr\":0,\"fvalue\":3,\"answer\":";
    std::vector<std::string> writes;
    for (const std::string& line : Lines(trace))
        if (line.find("\"GH_PIN_WRITE\",\"index\":3,") != std::string::npos) writes.push_back(line);
    // X=3 makes the module write pin 3 once, which gives one call line and one return line with
    // the same fields.
    ASSERT_EQ(writes.size(), 2u) << trace;
    for (size_t i = 0; i < 2; ++i) {
        const std::string start = i == 0 ? "{\"phase\":\"call\",\"seq\":" : "{\"phase\":\"return\",\"seq\":";
        // The answer is null while the call is only being made, and 0 on its return.
        const std::string end = tail + (i == 0 ? "null}" : "0}");
        const std::string& line = writes[i];
        EXPECT_EQ(line.rfind(start, 0), 0u) << line;
        // Guards the subtraction below: the sizes are unsigned, so a line shorter than the tail
        // would wrap to a huge start position and make substr throw.
        ASSERT_GT(line.size(), end.size());
        EXPECT_EQ(line.substr(line.size() - end.size()), end) << line;
    }
}

// Two runs of the same command write the same trace: addresses are named
// after what they are ("DSP record 1", "lent record 3") or numbered as they
// first appear, and every read shows what the host handed to the module.
TEST(SemHost, TwoRunsOfOneCommandWriteTheSameTrace) {
    struct Case {
        std::vector<std::string> args;
        std::string stdin_text;
    };
    const std::string m = ModuleFile();
    // The cases cover the three ways a module is driven: described only, run with --set, and run
    // over rows from stdin.
    const Case cases[] = {
        {{"info", m}, ""},
        {{"run", m, "--set", "X=3", "--set", "Angle Mode=360"}, ""},
        {{"run", m, "--csv"}, "X,Y\n3,4\n1,-1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + std::to_string(c.args.size()));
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
        // Two empty traces would be equal too, so the comparison below means something only after
        // this check.
        ASSERT_FALSE(traces[0].empty());
        EXPECT_EQ(traces[0], traces[1]);
        EXPECT_NE(traces[0].find("\"answer\":\"DSP record 1\""), std::string::npos) << traces[0];
        EXPECT_NE(traces[0].find("\"ptr\":\"lent record 3\""), std::string::npos) << traces[0];
        // A raw address can differ from one process to the next, so a single one left in the trace
        // would break the equality, perhaps only now and then. This check finds it in every run.
        EXPECT_EQ(traces[0].find("\"ptr\":\"0x"), std::string::npos) << traces[0];
    }
}

TEST(SemHost, TraceReadsShowTheValueHandedAndAddressesInHex) {
    const std::string trace_file = semtool_test::ScratchFile("reads.jsonl");
    // The order of the two --set options matters here, as the reads checked below are picked by
    // their position in the trace.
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
            // What the host hands over is known only once the read is answered, so the call line
            // must not have the member.
            EXPECT_FALSE(call.Has("read")) << line;
            continue;
        }
        ASSERT_TRUE(call.Has("read")) << line;
        // With hex addresses the pointer is text starting with 0x, where the default writes a name
        // such as "lent record 3".
        EXPECT_EQ(call["ptr"].text.rfind("0x", 0), 0u) << line;
        reads.push_back(call);
    }
    // GUIOP_START reads pins 0, 1, 2; the change of X reads 1 and 2; that
    // of Angle Mode 0, 1 and 2.
    ASSERT_EQ(reads.size(), 8u) << trace;
    // Positions 0 to 2 are the reads at GUIOP_START, 3 and 4 those after X, and 5 to 7 those after
    // the mode. At the start nothing is set yet, so the first read, of pin 0, hands over all zero
    // bits.
    EXPECT_EQ(reads[0]["read"]["bits"].text, "0x0");
    EXPECT_EQ(reads[3]["index"].Int(), 1);
    // The float 3 is 1.5 times 2, which as a 32-bit float has the bits 0x40400000. The same cell
    // is shown three ways, and the integer view is those bits, not the number 3.
    EXPECT_EQ(reads[3]["read"]["bits"].text, "0x40400000");
    EXPECT_EQ(reads[3]["read"]["int"].Int(), 0x40400000);
    EXPECT_EQ(reads[3]["read"]["float"].Float(), 3.0f);
    EXPECT_EQ(reads[5]["index"].Int(), 0);
    EXPECT_EQ(reads[5]["read"]["int"].Int(), 1);  // the choice "360"
    // Position 6 is pin 1 read again after the mode changed, and it still holds the 3 set before.
    EXPECT_EQ(reads[6]["read"]["float"].Float(), 3.0f);
    // The record makeModule answered, in hex too.
    EXPECT_NE(trace.find("\"entry\":\"makeModule\",\"opcode\":1,\"name\":\"\",\"index\":0,\"value\":0,"
                         "\"ptr\":1213158228,\"fvalue\":0,\"answer\":\"0x"),
              std::string::npos)
        << trace;
}

// Errors in the command line name the command and the option.
TEST(SemHost, OptionErrorsNameTheCommandAndTheOption) {
    const std::string m = ModuleFile();
    struct Case {
        std::vector<std::string> args;
        const char* said;
    };
    // Each message is compared whole, up to its line end. An unknown option wins over --help,
    // unlike the malformed --set value that gives way to it in HelpAndVersion.
    const Case cases[] = {
        {{"info", m, "--json=1"}, "sem-host: info: --json takes no value, not '1'\n"},
        {{"run", m, "--set"}, "sem-host: run: --set needs a value\n"},
        {{"run", m, "--csv", "--json"}, "sem-host: run: --csv and --json do not go together\n"},
        {{"run", m, "--csv", "--set", "X=1"}, "sem-host: run: --csv takes its values from stdin, not from --set\n"},
        {{"run", m, "--frob=1"}, "sem-host: run: unknown option '--frob' (try 'sem-host run --help')\n"},
        {{"info", m, "--help", "--frob"}, "sem-host: info: unknown option '--frob' (try 'sem-host info --help')\n"},
        {{"--frob", "info", m}, "sem-host: unknown option '--frob' (try 'sem-host --help')\n"},
        {{"--version=2"}, "sem-host: --version takes no value, not '2'\n"},
        {{"info", m, "x"}, "sem-host: info: one FILE only, not also 'x'\n"},
        {{"list-rules", "--json=1"}, "sem-host: list-rules: --json takes no value, not '1'\n"},
        {{"validate", m, "--trace"},
         "sem-host: validate: --trace is not available here; the checks run many hosts in child processes\n"},
    };
    for (const Case& c : cases) {
        std::string what;
        for (const std::string& a : c.args) what += " [" + a + "]";
        SCOPED_TRACE(what);
        const ToolRun run = SemHost(c.args);
        EXPECT_EQ(run.code, 2);
        EXPECT_EQ(run.out, "");
        // Equality also rules out any second message on stderr.
        EXPECT_EQ(run.err, c.said);
    }
    // "--" ends the options: what follows is a file, whatever it looks like.
    const ToolRun after_dashes = SemHost({"info", "--", "--json"});
    // Code 3 instead of 2 is the proof: "--json" was looked for as a file and not found, where an
    // option would have left the FILE missing and given a usage error.
    EXPECT_EQ(after_dashes.code, 3) << after_dashes.err;
    EXPECT_NE(after_dashes.err.find("'--json'"), std::string::npos) << after_dashes.err;
}

}  // namespace
