// For the sem-host tests: running the built tool as a user does (arguments,
// stdin, stdout, stderr, exit code) and reading its JSON back.
#ifndef TESTS_SUPPORT_SEM_HOST_RUN_H
#define TESTS_SUPPORT_SEM_HOST_RUN_H

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/process/child_process.h"
#include "support/text/utf16.h"
#include "tests/support/module_file.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace semtool_test {

struct ToolRun {
    int code = -1;
    std::string out;  // carriage returns removed (a Windows program's stdout has CRLF)
    std::string err;
};

#if defined(_WIN32)
// File names and command lines are UTF-8 here; Windows takes them as UTF-16.
// A text that is not valid UTF-8 fails the test.
inline std::wstring Wide(const std::string& text) {
    std::wstring wide;
    std::string why;
    if (!setext::Utf8ToWide(text, &wide, &why)) throw std::runtime_error("'" + text + "' is not valid UTF-8: " + why);
    return wide;
}
#endif

inline FILE* OpenFile(const std::string& path, const char* mode) {
#if defined(_WIN32)
    return _wfopen(Wide(path).c_str(), Wide(mode).c_str());
#else
    return std::fopen(path.c_str(), mode);
#endif
}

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
    static int counter = 0;
    return "sem_host_test_" + std::to_string(pid) + "_" + std::to_string(++counter) + "_" + tag;
}

// Runs `program` with `args` and its streams on files: its exit code, 128 +
// the signal that ended it, or -1 when it could not be started.
inline int Spawn(const std::string& program, const std::vector<std::string>& args, const std::string& in,
                 const std::string& out, const std::string& err) {
    std::vector<std::string> command{program};
    command.insert(command.end(), args.begin(), args.end());
    seprocess::Streams streams;
    streams.input = in;
    streams.output = out;
    streams.error = err;
    seprocess::Child child;
    if (child.Start(command, streams).failed) return -1;
    child.Wait();
    const seprocess::End& end = child.end();
    return end.signalled ? 128 + end.signal : static_cast<int>(end.code);
}

// Runs `program` with `args`, `stdin_text` on its stdin.
inline ToolRun Run(const std::string& program, const std::vector<std::string>& args,
                   const std::string& stdin_text = "") {
    const std::string in = ScratchFile("stdin");
    const std::string out = ScratchFile("stdout");
    const std::string err = ScratchFile("stderr");
    WriteFile(in, stdin_text);
    ToolRun run;
    run.code = Spawn(program, args, in, out, err);
    run.out = WithoutCr(ReadFile(out));
    run.err = WithoutCr(ReadFile(err));
    RemoveFile(in);
    RemoveFile(out);
    RemoveFile(err);
    return run;
}

// The module file under test (tests/support/module_file.h) and the built
// tool run on it.
using ::ModuleFile;
#if defined(SE_FIXTURE_DIR)
using ::FixtureFile;
#endif

inline ToolRun SemHost(const std::vector<std::string>& args, const std::string& stdin_text = "") {
    return Run(SEM_HOST_FILE, args, stdin_text);
}

// The arguments in brackets, for a test's messages: " [run] [m.sem]".
inline std::string Described(const std::vector<std::string>& args) {
    std::string what;
    for (const std::string& a : args) what += " [" + a + "]";
    return what;
}

// The tool's own message is the last line of stderr, and the only one that
// starts with "sem-host: " (a module may print before it); it holds each of
// `said`.
inline void ExpectOneMessage(const ToolRun& run, const std::vector<std::string>& said) {
    const std::vector<std::string> lines = Lines(run.err);
    ASSERT_FALSE(lines.empty()) << "stderr is empty";
    size_t ours = 0;
    for (const std::string& line : lines) ours += line.rfind("sem-host: ", 0) == 0;
    EXPECT_EQ(ours, 1u) << run.err;
    EXPECT_EQ(lines.back().rfind("sem-host: ", 0), 0u) << run.err;
    for (const std::string& s : said) EXPECT_NE(lines.back().find(s), std::string::npos) << s << " in " << run.err;
}

// A scratch directory of the test's own, and its removal.
inline std::string MakeScratchDirectory(const std::string& name) {
#if defined(_WIN32)
    CreateDirectoryW(Wide(name).c_str(), nullptr);
#else
    mkdir(name.c_str(), 0755);
#endif
    return name;
}

inline void RemoveScratchDirectory(const std::string& name) {
#if defined(_WIN32)
    RemoveDirectoryW(Wide(name).c_str());
#else
    rmdir(name.c_str());
#endif
}

#if !defined(_WIN32)
// Runs `script` in /bin/sh with the tool as "$0": for standard streams that
// are closed or never end, and signals.
inline ToolRun InShell(const std::string& script, const std::vector<std::string>& args) {
    std::vector<std::string> all{"-c", script, SEM_HOST_FILE};
    all.insert(all.end(), args.begin(), args.end());
    return Run("/bin/sh", all);
}
#endif

// ---------------------------------------------------------------------------
// The tool's JSON as a tree. A number keeps its text, so a test can check the
// shortest round-trip form as well as the value.

struct Json {
    enum Kind { Null, Bool, Number, String, Array, Object };
    Kind kind = Null;
    bool boolean = false;
    std::string text;  // a String's characters, or a Number's text
    std::vector<Json> items;
    std::vector<std::pair<std::string, Json>> members;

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
    size_t size() const { return kind == Array ? items.size() : members.size(); }
    long long Int() const { return std::strtoll(text.c_str(), nullptr, 10); }
    float Float() const { return std::strtof(text.c_str(), nullptr); }

    static const Json& Missing() {
        static const Json null;
        return null;
    }
};

// Builds a Json from nlohmann-json's reading of a text: a string comes back
// as its UTF-8; an integer's text is its value in decimal, a fraction's the
// text as written.
class JsonBuilder : public nlohmann::json_sax<nlohmann::json> {
public:
    Json root;

    bool null() override { return Add(Json::Null) != nullptr; }
    bool boolean(bool value) override {
        Add(Json::Bool)->boolean = value;
        return true;
    }
    bool number_integer(number_integer_t value) override {
        Add(Json::Number)->text = std::to_string(value);
        return true;
    }
    bool number_unsigned(number_unsigned_t value) override {
        Add(Json::Number)->text = std::to_string(value);
        return true;
    }
    bool number_float(number_float_t, const string_t& text) override {
        Add(Json::Number)->text = text;
        return true;
    }
    bool string(string_t& value) override {
        Add(Json::String)->text = value;
        return true;
    }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override {
        open_.push_back(Add(Json::Object));
        return true;
    }
    bool key(string_t& value) override {
        key_ = value;
        return true;
    }
    bool end_object() override {
        open_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override {
        open_.push_back(Add(Json::Array));
        return true;
    }
    bool end_array() override {
        open_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
        throw std::runtime_error(std::string("JSON: ") + error.what());
    }

private:
    // The new value: the document, the next item of the open array, or the
    // member of the open object named by the latest key. (A value's place
    // stays put while it is open: only the innermost open value grows.)
    Json* Add(Json::Kind kind) {
        Json* v = &root;
        if (!open_.empty() && open_.back()->kind == Json::Array) {
            open_.back()->items.emplace_back();
            v = &open_.back()->items.back();
        } else if (!open_.empty()) {
            open_.back()->members.emplace_back(std::move(key_), Json());
            v = &open_.back()->members.back().second;
        }
        v->kind = kind;
        return v;
    }
    std::vector<Json*> open_;
    std::string key_;
};

// The whole text as one value; throws std::runtime_error saying where it is not JSON.
inline Json ParseJson(const std::string& text) {
    JsonBuilder builder;
    nlohmann::json::sax_parse(text, &builder);
    return builder.root;
}

}  // namespace semtool_test

#endif  // TESTS_SUPPORT_SEM_HOST_RUN_H
