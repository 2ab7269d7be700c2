// For the sem-host tests: running the built tool as a user does (arguments,
// stdin, stdout, stderr, exit code) and reading its JSON back.
#ifndef TESTS_TEST_SEM_HOST_SUPPORT_H
#define TESTS_TEST_SEM_HOST_SUPPORT_H

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
// Runs a program with its three standard streams tied to scratch files, then hands back its exit
// code and the text it wrote, and parses JSON out of such text. Using files instead of pipes means
// that long output can't block the child while the parent waits for it. A run writes the input
// file, waits for the child to end, reads both outputs and removes the files, in that order. The
// parser turns a text into a tree of values that owns its strings, and a test can look up a path
// in it without checking each step.
extern char** environ;
#endif

namespace semhost_test {

// The code stays -1 when the program could not be started or waited for. On POSIX, a program ended
// by a signal gives 128 plus the signal's number.
struct ToolRun {
    int code = -1;
    std::string out;  // carriage returns removed (a Windows program's stdout has CRLF)
    std::string err;
};

#if defined(_WIN32)
// File names and command lines are UTF-8 here; Windows takes them as UTF-16.
inline std::wstring Wide(const std::string& text) {
    // A length of -1 makes the count include the terminator: "ab" gives 3, and pop_back then
    // leaves 2 characters. If the conversion fails, the one-character buffer shrinks to an empty
    // string.
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring wide(n > 0 ? static_cast<size_t>(n) : 1u, L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &wide[0], n);
    wide.pop_back();
    return wide;
}
#endif

// Gives null when the file can't be opened, which the callers here test for.
inline FILE* OpenFile(const std::string& path, const char* mode) {
#if defined(_WIN32)
    return _wfopen(Wide(path).c_str(), Wide(mode).c_str());
#else
    return std::fopen(path.c_str(), mode);
#endif
}

// Reads bytes unchanged in binary mode. A file that can't be opened reads as an empty text, the
// same as an empty file.
inline std::string ReadFile(const std::string& path) {
    std::string text;
    if (FILE* f = OpenFile(path, "rb")) {
        char buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
        std::fclose(f);
    }
    return text;
}

// Replaces what the file held. Binary mode keeps line feeds as they are on Windows too.
inline void WriteFile(const std::string& path, const std::string& text) {
    if (FILE* f = OpenFile(path, "wb")) {
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
}

inline void RemoveFile(const std::string& path) {
#if defined(_WIN32)
    _wremove(Wide(path).c_str());
#else
    std::remove(path.c_str());
#endif
}

// Drops every carriage return, not just those before a line feed: "a\rb" becomes "ab".
inline std::string WithoutCr(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text)
        if (c != '\r') out += c;
    return out;
}

// Lines of a text, without line ends; no empty last line for a final line feed.
inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    // Empty lines inside the text are kept: "a\n\nb\n" gives "a", "" and "b", while an empty text
    // gives no lines.
    std::istringstream in(WithoutCr(text));
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// A file name of this test process's own in the working directory.
inline std::string ScratchFile(const std::string& tag) {
#if defined(_WIN32)
    const unsigned long pid = GetCurrentProcessId();
#else
    const unsigned long pid = static_cast<unsigned long>(getpid());
#endif
    // The process number keeps test programs running side by side apart, and the counter does so
    // for calls within one of them, even with the same tag.
    static int counter = 0;
    return "sem_host_test_" + std::to_string(pid) + "_" + std::to_string(++counter) + "_" + tag;
}

#if defined(_WIN32)
// One argument as the C runtime's command-line parser reads it back.
inline std::string QuoteArgument(const std::string& arg) {
    // An empty argument has to be quoted or it would vanish from the command line. Backslashes
    // alone need no quoting, as they are literal unless a quote follows.
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
    std::string out = "\"";
    // Has no end condition because backslashes may run up to the end of the argument; the break
    // below handles that case.
    for (size_t i = 0;; ++i) {
        size_t backslashes = 0;
        while (i < arg.size() && arg[i] == '\\') {
            ++i;
            ++backslashes;
        }
        if (i == arg.size()) {
            out.append(backslashes * 2, '\\');
            break;
        }
        // Doubling keeps the backslashes literal and the extra one escapes the quote, so one
        // backslash and a quote become three backslashes and a quote.
        if (arg[i] == '"') out.append(backslashes * 2 + 1, '\\');
        else out.append(backslashes, '\\');
        out += arg[i];
    }
    return out + "\"";
}

// Waits for the child and returns its exit code, or -1 if a file could not be opened or the
// process not created. The input file must exist already; the two output files are created or
// emptied.
inline int Spawn(const std::string& program, const std::vector<std::string>& args, const std::string& in,
                 const std::string& out, const std::string& err) {
    // The child can use these handles only if they are inheritable, and CreateProcessW must also
    // be told to pass them on, with its TRUE below.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE hin = CreateFileW(Wide(in).c_str(), GENERIC_READ, FILE_SHARE_READ, &inherit, OPEN_EXISTING, 0, nullptr);
    HANDLE hout = CreateFileW(Wide(out).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    HANDLE herr = CreateFileW(Wide(err).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    int code = -1;
    if (hin != INVALID_HANDLE_VALUE && hout != INVALID_HANDLE_VALUE && herr != INVALID_HANDLE_VALUE) {
        std::string narrow_line = QuoteArgument(program);
        for (const std::string& a : args) narrow_line += " " + QuoteArgument(a);
        // CreateProcessW may write into the command line, so it gets a modifiable buffer. With no
        // separate program name given, it takes the program from the first quoted word.
        std::wstring command_line = Wide(narrow_line);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = hin;
        startup.hStdOutput = hout;
        startup.hStdError = herr;
        PROCESS_INFORMATION process{};
        if (CreateProcessW(nullptr, &command_line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                           &process)) {
            // Must come before the exit code is asked for, since a running process would report
            // STILL_ACTIVE instead.
            WaitForSingleObject(process.hProcess, INFINITE);
            DWORD exit_code = 0;
            // The cast makes large codes negative: 0xC0000005 comes back as -1073741819.
            if (GetExitCodeProcess(process.hProcess, &exit_code)) code = static_cast<int>(exit_code);
            CloseHandle(process.hThread);
            CloseHandle(process.hProcess);
        }
    }
    // The handles don't share deletion, so the scratch files could not be removed while these stay
    // open.
    for (HANDLE h : {hin, hout, herr})
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    return code;
}
#else
// The program is taken as a path, without a search through PATH. The child opens the files on
// descriptors 0, 1 and 2 before the program starts.
inline int Spawn(const std::string& program, const std::vector<std::string>& args, const std::string& in,
                 const std::string& out, const std::string& err) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // argv needs modifiable characters, so the arguments are copied. The list is complete before
    // pointers into it are taken, as growing it later could move the strings.
    std::vector<std::string> strings{program};
    strings.insert(strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : strings) argv.push_back(&s[0]);
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error number directly; a nonzero one means there is no child to wait
    // for.
    if (rc != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    // An exit with 3 gives 3, and an end by signal 11 gives 139, as a shell reports it.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
#endif

// Runs `program` with `args`, `stdin_text` on its stdin.
inline ToolRun Run(const std::string& program, const std::vector<std::string>& args,
                   const std::string& stdin_text = "") {
    const std::string in = ScratchFile("stdin");
    const std::string out = ScratchFile("stdout");
    const std::string err = ScratchFile("stderr");
    // Written even when the text is empty, because Spawn opens the input file and does not create
    // it.
    WriteFile(in, stdin_text);
    ToolRun run;
    run.code = Spawn(program, args, in, out, err);
    // Spawn has waited for the child by now, so its output is complete.
    run.out = WithoutCr(ReadFile(out));
    run.err = WithoutCr(ReadFile(err));
    RemoveFile(in);
    RemoveFile(out);
    RemoveFile(err);
    return run;
}

// The module file under test (SE_MODULE_FILE, or the environment's) and the
// built tool run on it.
inline std::string ModuleFile() {
    // The environment wins over the macro, and a variable set to nothing counts as unset. The
    // quoted name is not macro-expanded, so both can share it.
    const char* env = std::getenv("SE_MODULE_FILE");
    return env && *env ? env : SE_MODULE_FILE;
}

// Adds nothing to the arguments, so a test that needs the module file passes it itself.
inline ToolRun SemHost(const std::vector<std::string>& args, const std::string& stdin_text = "") {
    return Run(SEM_HOST_FILE, args, stdin_text);
}

// ---------------------------------------------------------------------------
// JSON, as far as the tool writes it. A number keeps its text, so a test can
// check the shortest round-trip form as well as the value.

struct Json {
    enum Kind { Null, Bool, Number, String, Array, Object };
    Kind kind = Null;
    bool boolean = false;
    std::string text;  // a String's characters, or a Number's text
    std::vector<Json> items;
    // A list rather than a map, so members keep the order of the text. If a key occurs twice, both
    // are kept and lookup finds the first.
    std::vector<std::pair<std::string, Json>> members;

    // Tells a missing member from one that is null, which the lookup below can't.
    bool Has(const std::string& key) const {
        for (const auto& m : members)
            if (m.first == key) return true;
        return false;
    }
    // A missing member or item reads as null.
    const Json& operator[](const std::string& key) const {
        for (const auto& m : members)
            if (m.first == key) return m.second;
        return Missing();
    }
    const Json& operator[](size_t i) const { return i < items.size() ? items[i] : Missing(); }
    // Gives 0 for kinds other than Array and Object, whose members stay empty.
    size_t size() const { return kind == Array ? items.size() : members.size(); }
    // Reads up to the first character that fits no integer, so "1.5" gives 1, and a missing value
    // gives 0.
    long long Int() const { return std::strtoll(text.c_str(), nullptr, 10); }
    // Converts the text straight to float, so there is no second rounding by way of double.
    float Float() const { return std::strtof(text.c_str(), nullptr); }

    static const Json& Missing() {
        // One shared object outlives each lookup, so chained lookups through absent keys stay
        // valid and end in null.
        static const Json null;
        return null;
    }
};

// Reads by recursive descent with one cursor, i_, that moves only forward. It refers to the text
// without copying it, so the text must outlive the reader.
class JsonReader {
public:
    explicit JsonReader(const std::string& text) : s_(text) {}

    // The whole text as one value; throws std::runtime_error with the position.
    Json ReadDocument() {
        Json v = ReadValue();
        SkipSpace();
        if (i_ != s_.size()) Fail("text after the value");
        return v;
    }

private:
    // Throws, so the callers need no return after it. The offset is where the cursor stands, which
    // can be just past the offending character.
    [[noreturn]] void Fail(const char* what) {
        throw std::runtime_error(std::string("JSON: ") + what + " at offset " + std::to_string(i_));
    }
    void SkipSpace() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\t' || s_[i_] == '\r')) ++i_;
    }
    // Skips white space even when the character does not match, but consumes the character only on
    // a match.
    bool Take(char c) {
        SkipSpace();
        if (i_ < s_.size() && s_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }
    void Expect(char c) {
        if (!Take(c)) Fail("unexpected character");
    }
    // Compares only the word's own length, so in "truex" it takes "true" and leaves the "x" for
    // the caller to reject.
    bool Word(const char* w) {
        const std::string word(w);
        if (s_.compare(i_, word.size(), word) != 0) return false;
        i_ += word.size();
        return true;
    }
    std::string ReadString() {
        Expect('"');
        std::string out;
        for (;;) {
            if (i_ >= s_.size()) Fail("unterminated string");
            const char c = s_[i_++];
            if (c == '"') return out;
            // Plain char may be signed; without the cast, bytes from 0x80 up would be negative and
            // be refused as control characters.
            if (static_cast<unsigned char>(c) < 0x20) Fail("control character in a string");
            if (c != '\\') {
                out += c;
                continue;
            }
            if (i_ >= s_.size()) Fail("unterminated escape");
            const char e = s_[i_++];
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    if (i_ + 4 > s_.size()) Fail("short \\u escape");
                    const unsigned long code = std::strtoul(s_.substr(i_, 4).c_str(), nullptr, 16);
                    i_ += 4;
                    if (code > 0xFF) Fail("\\u escape beyond 8 bits");  // the tool writes 8-bit texts only
                    out += static_cast<char>(code);
                    break;
                }
                default: Fail("unknown escape");
            }
        }
    }
    Json ReadValue() {
        SkipSpace();
        if (i_ >= s_.size()) Fail("value expected");
        Json v;
        const char c = s_[i_];
        if (c == '{') {
            v.kind = Json::Object;
            ++i_;
            // The empty object is settled here because the loop demands a key. After a comma it
            // demands one again, so a trailing comma fails.
            if (Take('}')) return v;
            do {
                SkipSpace();
                std::string key = ReadString();
                Expect(':');
                v.members.emplace_back(std::move(key), ReadValue());
            } while (Take(','));
            Expect('}');
        } else if (c == '[') {
            v.kind = Json::Array;
            ++i_;
            if (Take(']')) return v;
            do v.items.push_back(ReadValue());
            while (Take(','));
            Expect(']');
        } else if (c == '"') {
            v.kind = Json::String;
            v.text = ReadString();
        } else if (Word("true")) {
            v.kind = Json::Bool;
            v.boolean = true;
        } else if (Word("false")) {
            v.kind = Json::Bool;
        } else if (Word("null")) {
            v.kind = Json::Null;
        } else {
            // Collects number characters without checking their grammar and keeps them as written,
            // so "1.50" stays "1.50".
            const size_t start = i_;
            if (s_[i_] == '-') ++i_;
            while (i_ < s_.size() && std::string("0123456789.eE+-").find(s_[i_]) != std::string::npos) ++i_;
            // Nothing was taken, so the character starts no value; this is also where "[1,]"
            // fails.
            if (i_ == start) Fail("value expected");
            v.kind = Json::Number;
            v.text = s_.substr(start, i_ - start);
        }
        return v;
    }

    const std::string& s_;
    size_t i_ = 0;
};

// The reader lives only within this call, so a temporary text may be passed, and the result keeps
// no reference to it.
inline Json ParseJson(const std::string& text) { return JsonReader(text).ReadDocument(); }

}  // namespace semhost_test

#endif  // TESTS_TEST_SEM_HOST_SUPPORT_H
