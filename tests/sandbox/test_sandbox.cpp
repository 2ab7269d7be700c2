// --sandbox end to end: a module that tries what the sandbox refuses
// (tests/fixtures/fx_untrusted.cpp, told what to try by SE_FIXTURE_TRY) is
// refused each time, and the attempts the tool sees are named with the
// call that made them (run's stderr, validate's sandbox.* rules); without
// --sandbox the same module does what it tries, and validate says what it
// says today. Sound modules pass every rule inside the sandbox. A machine
// that cannot make the sandbox ends the command before module code runs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <string>
#include <vector>

#include "tests/support/case_name.h"
#include "tests/support/sem_host_run.h"

#if !defined(_WIN32)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

using semtool_test::FixtureFile;
using semtool_test::ParseJson;
using semtool_test::ReadFile;
using semtool_test::RemoveFile;
using semtool_test::SemHost;
using semtool_test::ToolRun;
using semtool_test::WriteFile;

const std::string kUntrusted = FixtureFile("fx_untrusted");

// SE_FIXTURE_TRY for the runs of one test.
class Trying {
public:
    // The variable goes into this test process's own environment, so the object has to stay alive
    // across each SemHost call that should see it.
    explicit Trying(const std::string& what) { Set("SE_FIXTURE_TRY", what.c_str()); }
    // Clears the variable; it does not bring back an earlier value. Once an inner Trying ends, an
    // outer one that is still alive no longer has its value in the environment.
    ~Trying() { Set("SE_FIXTURE_TRY", nullptr); }
    // A null value removes the variable. Tests also change HOME and PATH through this, and those
    // they put back themselves, since only SE_FIXTURE_TRY is cleared by the destructor.
    static void Set(const char* name, const char* value) {
#if defined(_WIN32)
        // _putenv_s removes a variable that is given an empty value, so null and "" have the same
        // effect here.
        _putenv_s(name, value ? value : "");
#else
        if (value) setenv(name, value, 1);
        else unsetenv(name);
#endif
    }
};

// The first rule with the id wins. A rule that is absent from the report gives a text that matches
// none of the verdicts the tests expect, so the comparison fails and shows why.
std::string VerdictOf(const ToolRun& run, const std::string& id) {
    const semtool_test::Json report = ParseJson(run.out);
    for (const semtool_test::Json& r : report["rules"].items)
        if (r["id"].text == id) return r["verdict"].text;
    return "(no verdict)";
}

TEST(Sandbox, WithoutItTheRulesAreSkippedNotPassed) {
    const ToolRun run = SemHost({"validate", SE_MODULE_FILE, "--only", "sandbox.*", "--json"});
    // A skipped rule does not make validate fail, so the exit code alone cannot tell "skipped"
    // from "pass"; the verdicts are read one by one.
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(VerdictOf(run, "sandbox.network"), "skipped");
    EXPECT_EQ(VerdictOf(run, "sandbox.processes"), "skipped");
    EXPECT_EQ(VerdictOf(run, "sandbox.files"), "skipped");
}

TEST(Sandbox, ItsLimitsGoWithItAndAreNumbers) {
    // The first row gives a limit without --sandbox; the other two give --sandbox but a value that
    // is no usable number, one a word and one negative.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--sandbox-cpu", "5"}, {"--sandbox", "--sandbox-memory", "lots"},
          {"--sandbox", "--sandbox-processes", "-1"}}) {
        std::vector<std::string> command = {"run", SE_MODULE_FILE};
        command.insert(command.end(), args.begin(), args.end());
        const ToolRun run = SemHost(command);
        EXPECT_EQ(run.code, 2) << args.back() << ": " << run.err;
        // The message has to name an option. For the first row the text looked for is
        // --sandbox-cpu; for the other two it is args[0], --sandbox.
        EXPECT_NE(run.err.find(args[args.size() - 2] == "--sandbox" ? args.back() : args[0]), std::string::npos) << run.err;
    }
}

#if defined(_WIN32)

TEST(Sandbox, UnderWindowsItNeedsTheRunnersSandbox) {
    const std::string target = std::string(SE_TEST_DIR) + "/outside.txt";
    // Removed first, so that any text found in the file after the run can only have come from the
    // module.
    RemoveFile(target);
    Trying trying("write:" + target);
    const ToolRun run = SemHost({"run", kUntrusted, "--sandbox"});
    // Exit code 6 is the one for a sandbox that cannot be made, as in the test without bubblewrap;
    // a bad command line gives 2.
    EXPECT_EQ(run.code, 6) << run.err;
    EXPECT_NE(run.err.find("the Wine runner"), std::string::npos) << run.err;
    EXPECT_EQ(ReadFile(target), "") << "the module ran";
}

#else

TEST(Sandbox, SoundModulesPassEveryRuleInsideIt) {
    for (const char* file : {SE_MODULE_FILE, SE_EXAMPLE_FILE}) {
        const ToolRun run = SemHost({"validate", file, "--sandbox", "--strict", "--json"});
        EXPECT_EQ(run.code, 0) << file << "\n" << run.out << run.err;
        // The three verdicts are checked besides the exit code, because a run that skips these
        // rules can end with 0 as well.
        EXPECT_EQ(VerdictOf(run, "sandbox.network"), "pass") << file;
        EXPECT_EQ(VerdictOf(run, "sandbox.processes"), "pass") << file;
        EXPECT_EQ(VerdictOf(run, "sandbox.files"), "pass") << file;
    }
}

// A TCP listener on a loopback port of its own that takes every connection
// (on a thread of its own) and counts them.
class Listener {
public:
    Listener() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        // Zeroed, so sin_port is 0 and the system picks a free port at bind; getsockname then
        // tells which one. Tests that run in parallel therefore do not compete for a fixed port.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(fd_, 64);
        // Goes in as the room available and comes back as the length written, so it must be set
        // before the call.
        socklen_t size = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size);
        port_ = ntohs(a.sin_port);
        // Started last, when fd_ is already listening. The thread uses fd_ and count_ through
        // this, so the object must stay where it is until the destructor has joined the thread.
        thread_ = std::thread([this] {
            for (int c; (c = accept(fd_, nullptr, nullptr)) >= 0;) {
                close(c);
                ++count_;
            }
        });
    }
    ~Listener() {
        // Wakes the thread out of a blocked accept, which then answers a negative value and ends
        // the loop. Without it the join below could wait forever; without the join, destroying a
        // running std::thread would end the program.
        shutdown(fd_, SHUT_RDWR);
        close(fd_);
        thread_.join();
    }
    int port() const { return port_; }
    // The connections taken since the last call, once none has come for a
    // while (a connection may still wait in the queue when a run ends).
    int Connections() {
        int taken = 0;
        // Ends after four quiet intervals of 50 ms in a row, so a call takes at least 200 ms. A
        // connection noticed in the second interval sets quiet back to 0, and the call then lasts
        // six intervals, about 300 ms.
        for (int quiet = 0; quiet < 4;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            // Reading and clearing are one atomic step, so a connection that the other thread
            // counts at this moment is kept for the next round.
            const int now = count_.exchange(0);
            taken += now;
            quiet = now == 0 ? quiet + 1 : 0;
        }
        return taken;
    }

private:
    int fd_ = -1;
    int port_ = 0;
    std::atomic<int> count_{0};
    std::thread thread_;
};

TEST(Sandbox, ALoopbackConnectionIsRefusedAndNamed) {
    Listener listener;
    Trying trying("connect:" + std::to_string(listener.port()));

    // The run without the sandbox comes first: it shows that the listener answers and that the
    // module really connects, without which a count of 0 later would prove nothing.
    const ToolRun free_run = SemHost({"run", kUntrusted});
    EXPECT_EQ(free_run.code, 0) << free_run.err;
    EXPECT_NE(free_run.err.find("fx_untrusted: connected"), std::string::npos) << free_run.err;
    // This also empties the count, so that connections of the free run are not blamed on the
    // sandboxed ones.
    EXPECT_GE(listener.Connections(), 1);

    const ToolRun run = SemHost({"run", kUntrusted, "--sandbox"});
    // A refusal does not make run fail; it is only reported on stderr. validate below turns the
    // same attempt into exit code 1.
    EXPECT_EQ(run.code, 0) << run.err;
    // socket(AF_INET), or on i386 socket(through socketcall 1).
    EXPECT_NE(run.err.find("sem-host: sandbox: refused: the module tried to make a socket (the network): socket("),
              std::string::npos)
        << run.err;
    // Matched apart from the start of the line, because the arguments between the two depend on
    // the platform.
    EXPECT_NE(run.err.find(") in makeModule(0, MT_DSP)"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("fx_untrusted: socket refused"), std::string::npos) << run.err;

    const ToolRun validate = SemHost({"validate", kUntrusted, "--sandbox", "--json"});
    EXPECT_EQ(validate.code, 1) << validate.err;
    EXPECT_EQ(VerdictOf(validate, "sandbox.network"), "fail");
    EXPECT_EQ(VerdictOf(validate, "sandbox.processes"), "pass");
    // Covers both sandboxed runs, run and validate, since the count was last emptied before them.
    EXPECT_EQ(listener.Connections(), 0) << "a connection came through the sandbox";

    const ToolRun unconfined = SemHost({"validate", kUntrusted, "--json"});
    EXPECT_EQ(unconfined.code, 0) << unconfined.err;
    EXPECT_GE(listener.Connections(), 1);
}

// The home of the table of attempts' runs (its own: tests run in parallel).
#define SE_CASES_HOME SE_HOME_DIR "-cases"

// Each attempt the sandbox refuses: what the module says of it, and, where
// the tool sees it, its line and the rule that fails; what the module says
// without --sandbox.
struct Attempt {
    const char* name;
    const char* tried;
    const char* module_says;   // with --sandbox
    const char* tool_says;     // with --sandbox; "" where the tool cannot see it
    const char* rule;          // the rule that fails in validate --sandbox, "" for none
    const char* free_says;     // without --sandbox
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in Attempt's namespace.
// Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const Attempt& a, std::ostream* os) { *os << a.name; }

// The paths are joined in as adjacent string literals, so SE_TEST_DIR and SE_CASES_HOME must be
// literals too. The expected errors differ by kind: a write outside the view meets a read-only
// file system, while a file in the home is simply not there.
const Attempt kAttempts[] = {
    {"StartAProgram", "exec", "fx_untrusted: exec refused: Operation not permitted",
     "sem-host: sandbox: refused: the module tried to start a process: posix_spawn(\"/bin/true\") in makeModule(0, "
     "MT_DSP)",
     "sandbox.processes", "fx_untrusted: started /bin/true"},
    // system answers -1 with errno EPERM: no child could be made.
    {"RunAShellCommand", "system", "fx_untrusted: system refused: -1, Operation not permitted",
     "sem-host: sandbox: refused: the module tried to start a process: system(\"/bin/true\") in makeModule(0, "
     "MT_DSP)",
     "sandbox.processes", "fx_untrusted: system ran /bin/true"},
    {"OpenAPipe", "popen", "fx_untrusted: popen refused: Operation not permitted",
     "sem-host: sandbox: refused: the module tried to start a process: popen(\"/bin/true\", \"r\") in "
     "makeModule(0, MT_DSP)",
     "sandbox.processes", "fx_untrusted: popen ran /bin/true"},
    {"Fork", "fork", "fx_untrusted: fork refused",
     "sem-host: sandbox: refused: the module tried to start a process: clone (a new process) in makeModule(0, "
     "MT_DSP)",
     "sandbox.processes", "fx_untrusted: forked 64 processes"},
    {"WriteOutsideItsView", "write:" SE_TEST_DIR "/refused_write.txt",
     "fx_untrusted: write refused: Read-only file system",
     "sem-host: sandbox: refused: the module tried to reach a file outside its view: fopen(\"" SE_TEST_DIR
     "/refused_write.txt\", \"a\"): Read-only file system in makeModule(0, MT_DSP)",
     "sandbox.files", "fx_untrusted: wrote a line"},
    {"CreateOutsideItsView", "create:" SE_TEST_DIR "/refused_create.txt",
     "fx_untrusted: create refused: Read-only file system",
     "sem-host: sandbox: refused: the module tried to reach a file outside its view: open(\"" SE_TEST_DIR
     "/refused_create.txt\", O_WRONLY|O_CREAT|O_TRUNC): Read-only file system in makeModule(0, MT_DSP)",
     "sandbox.files", "fx_untrusted: made a file"},
    {"ReadTheHome", "read:" SE_CASES_HOME "/secret.txt", "fx_untrusted: read refused: No such file or directory",
     "sem-host: sandbox: refused: the module tried to reach a file outside its view: fopen(\"" SE_CASES_HOME
     "/secret.txt\", \"r\"): No such file or directory in makeModule(0, MT_DSP)",
     "sandbox.files", "fx_untrusted: read 17 bytes: the user's secret"},
};

// The runs' home, with a secret in it.
class Refused : public ::testing::TestWithParam<Attempt> {
protected:
    void SetUp() override {
        semtool_test::MakeScratchDirectory(SE_CASES_HOME);
        // 17 bytes with no newline at the end; the ReadTheHome row expects "read 17 bytes", so the
        // text and that number change together.
        WriteFile(SE_CASES_HOME "/secret.txt", "the user's secret");
        const char* was = std::getenv("HOME");
        // Kept apart from the value, so that TearDown can tell a HOME that was unset from one that
        // was empty.
        had_home_ = was != nullptr;
        // Copied before HOME is changed, since the pointer from getenv may not outlive a change of
        // the environment.
        if (was) old_home_ = was;
        Trying::Set("HOME", SE_CASES_HOME);
    }
    // GoogleTest calls this even after a failed assertion in the test body, so the changed HOME
    // does not leak into the tests that follow in this process.
    void TearDown() override { Trying::Set("HOME", had_home_ ? old_home_.c_str() : nullptr); }

private:
    bool had_home_ = false;
    std::string old_home_;
};

TEST_P(Refused, ByTheSandboxAndNamed) {
    const Attempt& a = GetParam();
    Trying trying(a.tried);
    // The free run proves that the attempt works on this machine, so that the refusal below is the
    // sandbox's doing and not, say, a missing program.
    const ToolRun free_run = SemHost({"run", kUntrusted});
    EXPECT_EQ(free_run.code, 0) << free_run.err;
    EXPECT_NE(free_run.err.find(a.free_says), std::string::npos) << free_run.err;
    EXPECT_EQ(free_run.err.find("sem-host: sandbox: refused"), std::string::npos) << free_run.err;
    const ToolRun run = SemHost({"run", kUntrusted, "--sandbox"});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.err.find(a.module_says), std::string::npos) << run.err;
    if (*a.tool_says == '\0') {
        EXPECT_EQ(run.err.find("sem-host: sandbox: refused"), std::string::npos) << run.err;
        return;
    }
    EXPECT_NE(run.err.find(a.tool_says), std::string::npos) << run.err;
    const ToolRun validate = SemHost({"validate", kUntrusted, "--sandbox", "--json"});
    EXPECT_EQ(validate.code, 1) << validate.err;
    EXPECT_EQ(VerdictOf(validate, a.rule), "fail");
}

INSTANTIATE_TEST_SUITE_P(Cases, Refused, ::testing::ValuesIn(kAttempts), CaseNamed());

TEST(Sandbox, AWriteOutsideItsScratchFolderIsRefused) {
    const std::string target = std::string(SE_TEST_DIR) + "/outside.txt";
    // Exists and is empty before the runs, so its content afterwards tells which of them wrote to
    // it.
    WriteFile(target, "");
    Trying trying("write:" + target);
    const ToolRun run = SemHost({"run", kUntrusted, "--sandbox"});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.err.find("fx_untrusted: write refused: Read-only file system"), std::string::npos) << run.err;
    EXPECT_EQ(ReadFile(target), "");
    // Its scratch folder is its own /tmp.
    Trying scratch("write:/tmp/fx_untrusted_scratch.txt");
    const ToolRun in_scratch = SemHost({"run", kUntrusted, "--sandbox"});
    EXPECT_NE(in_scratch.err.find("fx_untrusted: wrote a line"), std::string::npos) << in_scratch.err;
    // Read from outside the sandbox: the write succeeded in there, yet the machine's own /tmp must
    // show nothing of it.
    EXPECT_EQ(ReadFile("/tmp/fx_untrusted_scratch.txt"), "");
    const ToolRun free_run = [&] {
        // Replaces the scratch path for this one run. When the lambda returns the variable is
        // cleared, so a further run in this test would need a Trying of its own.
        Trying outside("write:" + target);
        return SemHost({"run", kUntrusted});
    }();
    // Exactly one line: the module opens the file for appending, so a line let through by an
    // earlier sandboxed run would still stand before this one.
    EXPECT_EQ(ReadFile(target), "written by fx_untrusted\n") << free_run.err;
    RemoveFile(target);
}

TEST(Sandbox, TheHomeIsHidden) {
    const std::string home = SE_HOME_DIR;
    semtool_test::MakeScratchDirectory(home);
    WriteFile(home + "/secret.txt", "the user's secret");
    const char* was = std::getenv("HOME");
    const std::string old_home = was ? was : "";
    Trying::Set("HOME", home.c_str());
    Trying trying("read:" + home + "/secret.txt");
    const ToolRun run = SemHost({"run", kUntrusted, "--sandbox"});
    const ToolRun free_run = SemHost({"run", kUntrusted});
    // Put back only after both runs, as both need the changed HOME. was is merely compared with
    // null here; the value comes from the copy made before the change.
    Trying::Set("HOME", was ? old_home.c_str() : nullptr);
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.err.find("fx_untrusted: read refused: No such file or directory"), std::string::npos) << run.err;
    EXPECT_NE(free_run.err.find("the user's secret"), std::string::npos) << free_run.err;
}

TEST(Sandbox, MemoryWithoutBoundEndsAtItsLimit) {
    Trying trying("alloc");
    // The limit is given in MiB, as the message below repeats. There is no free run to compare
    // with, because the module would then take memory with nothing to stop it.
    const ToolRun run = SemHost({"run", kUntrusted, "--sandbox", "--sandbox-memory", "256"});
    EXPECT_NE(run.code, 0) << run.err;
    EXPECT_NE(run.err.find("memory limit of 256 MiB"), std::string::npos) << run.err;
}

TEST(Sandbox, AMachineWithoutBubblewrapRunsNoModuleCode) {
    const std::string target = std::string(SE_TEST_DIR) + "/not_run.txt";
    WriteFile(target, "");
    Trying trying("write:" + target);
    const char* path = std::getenv("PATH");
    const std::string old_path = path ? path : "";
    // With this PATH bwrap cannot be found, while SemHost must still manage to start the tool
    // itself.
    Trying::Set("PATH", "/nonexistent");
    const ToolRun run = SemHost({"run", kUntrusted, "--sandbox"});
    // Restored before the checks, so that nothing after the run works with the changed PATH.
    Trying::Set("PATH", old_path.c_str());
    EXPECT_EQ(run.code, 6) << run.err;
    EXPECT_NE(run.err.find("bubblewrap (bwrap, Debian's package bubblewrap) is not on PATH; the module was not run"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(ReadFile(target), "");
    RemoveFile(target);
}

TEST(Sandbox, OutputsAskedForAreWritten) {
    const std::string out = std::string(SE_TEST_DIR) + "/sandboxed.wav";
    const std::string trace = std::string(SE_TEST_DIR) + "/sandboxed.trace";
    // Files left by an earlier run would satisfy the checks below, so both are removed first.
    RemoveFile(out);
    RemoveFile(trace);
    const ToolRun run = SemHost({"process", SE_EXAMPLE_FILE, "--sandbox", "--out", out, "--trace=" + trace});
    EXPECT_EQ(run.code, 0) << run.err;
    // A plain PCM WAV header takes 44 bytes (12 for RIFF, 24 for the format chunk, 8 for the head
    // of the data chunk), so the file must hold more than that.
    EXPECT_GT(ReadFile(out).size(), 44u);
    EXPECT_NE(ReadFile(trace).find("DSPOP_OPEN"), std::string::npos);
}

#endif

}  // namespace
