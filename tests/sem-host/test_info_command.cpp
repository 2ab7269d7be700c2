// sem-host info end to end: what a host learns of the built module, in JSON
// and in text; and what info (and run) answer for what a new user feeds
// them by mistake: files that are not modules, which the module-file check
// refuses before the loader sees them (tests/support/bad_module_files.h;
// the check's own tests are tests/host/test_module_file_check.cpp), files that
// are not regular files, files the loader refuses, large files, a module
// built with a sanitizer. Each refusal is exit code 3 and one line on
// stderr that says what is wrong.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/module_file_check.h"
#include "polar/about.h"
#include "polar/pins.h"
#include "tests/support/bad_module_files.h"
#include "tests/support/case_name.h"
#include "tests/support/sem_host_run.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace {

using namespace bad_files;
using semtool_test::ExpectOneMessage;
using semtool_test::FixtureFile;
using semtool_test::Json;
using semtool_test::Lines;
using semtool_test::ModuleFile;
using semtool_test::ParseJson;
using semtool_test::SemHost;
using semtool_test::ToolRun;

TEST(InfoCommand, JsonDescribesTheModuleAsItsPinTableSays) {
    const ToolRun run = SemHost({"info", ModuleFile(), "--json"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const Json info = ParseJson(run.out);

    const Json& d = info["descriptor"];
    EXPECT_EQ(d["identifier"].text, polar::kIdentifier);
    EXPECT_EQ(d["displayName"].text, polar::kDisplayName);
    EXPECT_EQ(d["aboutText"].text, polar::kAboutText);
    EXPECT_EQ(d["propertyBits"].Int(), 256);
    EXPECT_EQ(d["frameworkVersion"].Int(), 2230);
    EXPECT_EQ(info["dspRecord"]["magic"].Int(), 0x5345504C);
    EXPECT_EQ(info["dspRecord"]["version"].Int(), 1);
    EXPECT_EQ(info["guiRecord"]["magic"].Int(), 0x5345504D);
    EXPECT_EQ(info["guiRecord"]["version"].Int(), 1);
    EXPECT_EQ(info["pinsTruncated"].kind, Json::Bool);
    EXPECT_FALSE(info["pinsTruncated"].boolean);

    const Json& pins = info["pins"];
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
        if (entry.valueText) {
            EXPECT_EQ(pin["valueText"].text, entry.valueText);
        } else {
            EXPECT_EQ(pin["valueText"].kind, Json::Null);
        }
        EXPECT_EQ(pin["listProblem"].kind, Json::Null);
        if (entry.datatype != DT_CHOICE) {
            EXPECT_EQ(pin["choices"].kind, Json::Null);
            continue;
        }
        // "180,360": the entry "180" has the value 0, "360" the value 1.
        const Json& choices = pin["choices"];
        ASSERT_EQ(choices.size(), 2u);
        EXPECT_EQ(choices[0]["index"].Int(), 0);
        EXPECT_EQ(choices[0]["value"].Int(), 0);
        EXPECT_EQ(choices[0]["label"].text, "180");
        EXPECT_EQ(choices[1]["index"].Int(), 1);
        EXPECT_EQ(choices[1]["value"].Int(), 1);
        EXPECT_EQ(choices[1]["label"].text, "360");
    }
}

TEST(InfoCommand, TextListsEveryPinAndTheChoices) {
    const ToolRun run = SemHost({"info", ModuleFile()});
    ASSERT_EQ(run.code, 0) << run.err;
    const std::string& out = run.out;
    EXPECT_NE(out.find("identifier         Quorvel_GUI-Amb\n"), std::string::npos) << out;
    EXPECT_NE(out.find("  | Mode : 180 degrees or 360 degrees\n"), std::string::npos) << out;
    EXPECT_NE(out.find("DSP record         magic 0x5345504C, version 1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("choice 1: value 1, label \"360\"\n"), std::string::npos) << out;
    for (int32_t i = 0; i < polar::kPinCount; ++i) {
        const std::string tail = std::string("IO_UI_COMMUNICATION  ") + polar::kPins[i].name + "\n";
        EXPECT_NE(out.find("  " + std::to_string(i) + "      " + (polar::kPins[i].direction == DR_OUT ? "out" : "in ")),
                  std::string::npos)
            << "pin " << i << "\n" << out;
        EXPECT_NE(out.find(tail), std::string::npos) << tail;
    }
}

// --- files that are not modules -------------------------------------------

// Each bad file is refused by info and by run before it is loaded, with the
// check's problem (tests/host/test_module_file_check.cpp holds its words) in the
// tool's one line.
class InfoAndRunOnBadFiles : public ::testing::TestWithParam<BadFile> {};

TEST_P(InfoAndRunOnBadFiles, RefuseThemBeforeLoadingWithTheChecksProblem) {
    const std::string module = semtool_test::ReadFile(ModuleFile());
    ASSERT_GT(module.size(), 20000u);
    const std::string bytes = GetParam().bytes(module);
    const standin::ModuleFileCheck check =
        standin::CheckModuleFile(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    ASSERT_FALSE(check.ok);
    const std::string file = semtool_test::ScratchFile("bad.sem");
    semtool_test::WriteFile(file, bytes);
    for (const char* command : {"info", "run"}) {
        const ToolRun run = SemHost({command, file, "--json"});
        EXPECT_EQ(run.code, 3) << command << ": " << run.err;
        EXPECT_EQ(run.out, "");
        ExpectOneMessage(run, {});
        EXPECT_EQ(Lines(run.err).back(), "sem-host: '" + file + "' is not a module file: " + check.problem) << command;
    }
    semtool_test::RemoveFile(file);
}

INSTANTIATE_TEST_SUITE_P(Cases, InfoAndRunOnBadFiles, ::testing::ValuesIn(BadFiles()), CaseNamed());

#if !defined(_WIN32)
// A name with a line feed is shown on one line; a long one is cut.
TEST(InfoOnBadFiles, ANameIsShownOnOneLineAndALongOneIsCut) {
    const std::string file = semtool_test::ScratchFile("line\nfeed.sem");
    semtool_test::WriteFile(file, "text\n");
    const ToolRun run = SemHost({"info", file});
    semtool_test::RemoveFile(file);
    EXPECT_EQ(run.code, 3) << run.err;
    EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
    ExpectOneMessage(run, {"line\\x0Afeed.sem' is not a module file: not an ELF file"});
    const std::string long_name = std::string(2000, 'a') + "/" + std::string(2000, 'b') + "/" + std::string(1200, 'c');
    const ToolRun long_run = SemHost({"info", long_name});
    EXPECT_EQ(long_run.code, 3) << long_run.err;
    EXPECT_LT(long_run.err.size(), 1300u);
    ExpectOneMessage(long_run, {"cannot load '" + std::string(1024, 'a').substr(0, 1000), "...' (5202 bytes) as a module: "});
}
#endif

// Files that are not regular files are refused before anything reads them:
// a FIFO would block the open, a device or a file of the system has no size
// to go by.
struct SpecialFile {
    const char* name;
    std::string (*make)();                    // its path ("" when it cannot be made)
    void (*remove)(const std::string& path);  // null: the system's own
};
void PrintTo(const SpecialFile& c, std::ostream* os) { *os << c.name; }

const SpecialFile kSpecialFiles[] = {
#if defined(_WIN32)
    {"the null device", [] { return std::string("NUL"); }, nullptr},
#else
    {"a FIFO",
     [] {
         const std::string fifo = semtool_test::ScratchFile("fifo.sem");
         return mkfifo(fifo.c_str(), 0600) == 0 ? fifo : std::string();
     },
     [](const std::string& path) { semtool_test::RemoveFile(path); }},
    {"a device", [] { return std::string("/dev/zero"); }, nullptr},
    {"a file of the system", [] { return std::string("/proc/self/status"); }, nullptr},
#endif
};

class InfoOnSpecialFiles : public ::testing::TestWithParam<SpecialFile> {};

TEST_P(InfoOnSpecialFiles, RefusesThemBeforeReadingThem) {
    const std::string file = GetParam().make();
    ASSERT_FALSE(file.empty());
    const ToolRun run = SemHost({"info", file, "--timeout", "0"});
    if (GetParam().remove) GetParam().remove(file);
    EXPECT_EQ(run.code, 3) << run.err;
    ExpectOneMessage(run, {"cannot load '" + file + "' as a module: it is not a regular file"});
}

INSTANTIATE_TEST_SUITE_P(Cases, InfoOnSpecialFiles, ::testing::ValuesIn(kSpecialFiles), CaseNamed());

TEST(InfoOnBadFiles, ADirectoryIsNamedSo) {
    const std::string directory = semtool_test::MakeScratchDirectory(semtool_test::ScratchFile("folder.sem"));
    const ToolRun run = SemHost({"info", directory});
    semtool_test::RemoveScratchDirectory(directory);
    EXPECT_EQ(run.code, 3) << run.err;
    ExpectOneMessage(run, {"cannot load '" + directory + "' as a module: it is a directory"});
}

TEST(InfoCommand, AFileNamedBeyondAsciiLoads) {
    const std::string file = semtool_test::ScratchFile("m\xC3\xB3" "dulo_\xCE\xBB_\xE6\xA8\xA1\xE5\x9D\x97.sem");
    semtool_test::WriteFile(file, semtool_test::ReadFile(ModuleFile()));
    const ToolRun run = SemHost({"info", file, "--json"});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(ParseJson(run.out)["file"].text, file);
    EXPECT_EQ(ParseJson(run.out)["descriptor"]["identifier"].text, "Quorvel_GUI-Amb");
    // validate hands the name to its children as it is (on win32 too).
    const ToolRun validate = SemHost({"validate", file, "--json", "--only", "load.*"});
    EXPECT_EQ(validate.code, 0) << validate.err;
    EXPECT_EQ(ParseJson(validate.out)["file"].text, file);
    semtool_test::RemoveFile(file);
}

// What the loader or the system says of a file it refuses reaches stderr as
// one line: line breaks and tabs as spaces, other control bytes as '?'.
struct LoaderRefusal {
    std::string file;
    bool write;  // write `bytes` as `file` (else it is there already, or nowhere)
    std::string bytes;
    std::vector<std::string> said;
    std::string helper;  // a file written next to it for the case, and its bytes
    std::string helper_bytes;
};

struct LoaderCase {
    const char* name;
    std::function<LoaderRefusal(const std::string& module)> make;
};
void PrintTo(const LoaderCase& c, std::ostream* os) { *os << c.name; }

const LoaderCase kLoaderCases[] = {
#if defined(_WIN32)
    // The loader's "module not found" for a DLL the module imports, which
    // loads only with a DLL that cannot be found; and the system's message
    // for a file that is not there (FormatMessage texts end in CR LF).
    // The helper DLL, fx_imports_missing's file, lies in the working
    // directory, where the loader looks; its name is no longer than
    // "msvcrt.dll", whose place it takes.
    {"a DLL it imports needs one that cannot be found",
     [](const std::string& module) {
         const std::string chained = semtool_test::ScratchFile("imports_chained.sem");
         const std::string helper = "h" + std::to_string(GetCurrentProcessId() % 100000) + ".dll";
         return LoaderRefusal{chained, true, PeWithImportRenamed(module, "msvcrt.dll", helper),
                              {"cannot load '" + chained + "' as a module: Windows error 126 (", ".)"}, helper,
                              semtool_test::ReadFile(FixtureFile("fx_imports_missing"))};
     }},
    {"a DLL it imports cannot be found",
     [](const std::string&) {
         return LoaderRefusal{FixtureFile("fx_imports_missing"), false, "",
                              {"fx_imports_missing.sem' as a module: it imports fx_missing_helper.dll, which cannot "
                               "be found (Windows error 126)"},
                              "", ""};
     }},
    // The names of the DLLs it imports are the file's bytes.
    {"a DLL it imports, named with a line feed, cannot be found",
     [](const std::string& module) {
         return LoaderRefusal{semtool_test::ScratchFile("odd_import.sem"), true,
                              PeWithImportRenamed(module, "KERNEL32.dll", "KE\nREL32.dll"),
                              {"it imports KE\\x0AREL32.dll, which cannot be found (Windows error 126)"}, "", ""};
     }},
    {"no such file",
     [](const std::string&) {
         const std::string absent = semtool_test::ScratchFile("absent.sem");
         return LoaderRefusal{absent, false, "", {"cannot load '" + absent + "' as a module: Windows error 2 (", ".)"},
                              "", ""};
     }},
#else
    // dlerror names the library that cannot be found as the file names it,
    // and the module by the name it was opened with.
    {"a needed library named with a line feed, a tab and a control byte",
     [](const std::string& module) {
         const std::string needs = semtool_test::ScratchFile("needs.sem");
         return LoaderRefusal{needs, true, ElfWithNeededRenamed(module, "lib\n\t\x01.so"),
                              {"cannot load '" + needs + "' as a module: lib ?.so: cannot open shared object file"},
                              "", ""};
     }},
    {"a file named with a line feed whose symbol no library defines",
     [](const std::string& module) {
         const std::string feed = semtool_test::ScratchFile("line\nfeed.sem");
         const std::string stem = feed.substr(0, feed.find('\n'));
         return LoaderRefusal{
             feed, true, ElfWithUnknownSymbol(module),
             {"cannot load '" + stem + "\\x0Afeed.sem' as a module: ./" + stem + " feed.sem: undefined symbol: Q"}, "",
             ""};
     }},
#endif
};

class InfoOnRefusedFiles : public ::testing::TestWithParam<LoaderCase> {};

TEST_P(InfoOnRefusedFiles, TheLoadersMessageIsOneLine) {
    const LoaderRefusal c = GetParam().make(semtool_test::ReadFile(ModuleFile()));
    if (c.write) {
        ASSERT_FALSE(c.bytes.empty()) << "the module file has nothing to change for the case";
        semtool_test::WriteFile(c.file, c.bytes);
    }
    if (!c.helper.empty()) semtool_test::WriteFile(c.helper, c.helper_bytes);
    const ToolRun run = SemHost({"info", c.file});
    if (c.write) semtool_test::RemoveFile(c.file);
    if (!c.helper.empty()) semtool_test::RemoveFile(c.helper);
    EXPECT_EQ(run.code, 3) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
    const size_t control = static_cast<size_t>(std::find_if(run.err.begin(), run.err.end(), [](char ch) {
                               return static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F;
                           }) - run.err.begin());
    EXPECT_EQ(control, run.err.size() - 1) << "a control byte before the line's end: " << run.err;
    EXPECT_EQ(run.err.find("  "), std::string::npos) << run.err;
    ExpectOneMessage(run, c.said);
}

INSTANTIATE_TEST_SUITE_P(Cases, InfoOnRefusedFiles, ::testing::ValuesIn(kLoaderCases), CaseNamed());

// The tool run with `args`, and on the Linux legs its own peak resident
// memory.
struct LargeFileRun {
    ToolRun run;
    long peak_kib = -1;  // the tool's peak resident memory, where it can be measured
};

LargeFileRun SemHostOnLargeFile(const std::vector<std::string>& args) {
    LargeFileRun result;
#if defined(_WIN32)
    result.run = SemHost(args);
#else
    const std::string out = semtool_test::ScratchFile("stdout"), err = semtool_test::ScratchFile("stderr");
    std::vector<std::string> command{SEM_HOST_FILE};
    command.insert(command.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : command) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    struct rusage usage {};
    // wait4: this child's own peak (RUSAGE_CHILDREN would take the largest
    // child of the whole test program).
    if (spawned == 0 && wait4(pid, &status, 0, &usage) == pid) {
        result.run.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        result.peak_kib = usage.ru_maxrss;
    }
    result.run.out = semtool_test::ReadFile(out);
    result.run.err = semtool_test::ReadFile(err);
    semtool_test::RemoveFile(out);
    semtool_test::RemoveFile(err);
#endif
    return result;
}

// Makes `path` `size` bytes long without writing the bytes past its end (a
// sparse file where the file system has them).
bool Extend(const std::string& path, uint64_t size) {
#if defined(_WIN32)
    const HANDLE file = CreateFileW(semtool_test::Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(size);
    const bool ok = SetFilePointerEx(file, end, nullptr, FILE_BEGIN) != 0 && SetEndOfFile(file) != 0;
    CloseHandle(file);
    return ok;
#else
    return truncate(path.c_str(), static_cast<off_t>(size)) == 0;
#endif
}

// Removes the file when the test leaves, whatever it asserted.
struct RemovedAtEnd {
    std::string path;
    ~RemovedAtEnd() { semtool_test::RemoveFile(path); }
};

// A file as large as no module is has only its headers read: one of 512 MiB,
// sparse, with its first bytes and the page its headers name and no other,
// is answered without the tool growing near its size; one over 1 GiB is
// refused before it is read. The files lie in the test's temporary folder.
constexpr uint64_t kMiB = uint64_t{1} << 20, kLarge = 512 * kMiB, kOver = (uint64_t{1} << 30) + 1;
constexpr uint64_t kNearEnd = kLarge - 3 * 4096;  // a page in the file's hole, near its end

struct LargeCase {
    const char* name;
    std::string (*start)(const std::string& module);  // the file's first bytes; the rest up to `size` is a hole
    uint64_t size;
    std::string said;
};
void PrintTo(const LargeCase& c, std::ostream* os) { *os << c.name; }

const LargeCase kLargeFiles[] = {
    {"text, then 512 MiB of nothing", [](const std::string&) { return std::string("this is a text file, not a module\n"); },
     kLarge,
#if defined(_WIN32)
     "is not a module file: not a PE file (it starts with the bytes 74 68 69 73)"},
    {"a module's headers naming a PE header near the end",
     [](const std::string& module) { return Put(module.substr(0, 4096), 0x3C, 4, kNearEnd); }, kLarge,
     "is not a module file: no PE signature at byte " + std::to_string(kNearEnd)},
#else
     "is not a module file: not an ELF file (it starts with the bytes 74 68 69 73)"},
    {"a module's headers naming program headers near the end",
     [](const std::string& module) { return Put(module.substr(0, 4096), kElf64 ? 32 : 28, kWord, kNearEnd); }, kLarge,
     "is not a module file: an ELF file without a loadable segment (PT_LOAD)"},
#endif
    {"the module, then nothing up to 1 GiB and a byte", [](const std::string& module) { return module; }, kOver,
     "as a module: it has 1073741825 bytes, more than a module file can have"},
};

class InfoOnLargeFiles : public ::testing::TestWithParam<LargeCase> {};

TEST_P(InfoOnLargeFiles, AnswersWithoutReadingThemWhole) {
    const LargeCase& c = GetParam();
    const std::string module = semtool_test::ReadFile(ModuleFile());
    ASSERT_GT(module.size(), 4096u);
    const RemovedAtEnd file{::testing::TempDir() + semtool_test::ScratchFile("large.sem")};
    semtool_test::WriteFile(file.path, c.start(module));
    ASSERT_TRUE(Extend(file.path, c.size)) << file.path;
    const LargeFileRun large_run = SemHostOnLargeFile({"info", file.path});
    const ToolRun& run = large_run.run;
    EXPECT_EQ(run.code, 3) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
    ExpectOneMessage(run, {"'" + file.path + "' " + c.said});
#if !defined(_WIN32)
    // Far below the file's size: the pages it read, and the tool itself.
    EXPECT_GT(large_run.peak_kib, 0);
    EXPECT_LT(static_cast<uint64_t>(large_run.peak_kib), c.size / 4 / 1024) << "KiB at its peak";
#endif
}

INSTANTIATE_TEST_SUITE_P(Cases, InfoOnLargeFiles, ::testing::ValuesIn(kLargeFiles), CaseNamed());

// A module built with a sanitizer, loaded by a tool built without: exit
// code 3 and a message that says so, before the sanitizer's runtime could
// end the process.
class ASanitizedModule : public ::testing::TestWithParam<const char*> {};

TEST_P(ASanitizedModule, ForAToolWithoutSanitizersIsNamedSo) {
#if defined(SEM_HOST_SANITIZED_MODULE_FILE)
    const ToolRun run = SemHost({GetParam(), SEM_HOST_SANITIZED_MODULE_FILE});
    EXPECT_EQ(run.code, 3) << run.err;
    const std::string said = run.out + run.err;  // validate: in the report's load.exports
    EXPECT_NE(said.find("was built with a sanitizer (it needs libasan.so"), std::string::npos) << said;
    EXPECT_EQ(said.find("AddressSanitizer"), std::string::npos) << said;
#else
    GTEST_SKIP() << "this leg's tool carries the sanitizers, or its modules cannot have them";
#endif
}

INSTANTIATE_TEST_SUITE_P(Commands, ASanitizedModule, ::testing::Values("info", "validate"), CaseNamed());

}  // namespace
