// The framework's one check facility.
//
// A failed precondition reports its expression text, the framework source it
// belongs to ("se_sdk2/SEModule_base", ...) and a stable line number through a
// single replaceable handler. The numbers are part of the report, not the line
// the code happens to sit on, so a host or a test can recognise each check.
//
// The default handler prints
//     Assertion failed: <expression>, file <file>, line <line>
// to stderr (on Windows also to the debug output, with OutputDebugStringA)
// and returns: the caller then carries on where that is memory-safe,
// and otherwise does nothing and answers 0. Building with SE_CHECK_ABORT=1 makes
// the default handler abort instead, for debugging; a release build never ends
// the host process.
#ifndef SE_SDK2_SE_CHECK_H
#define SE_SDK2_SE_CHECK_H

namespace se {

// Who a check is: its expression text, its framework source and its line
// number. Every check of the framework has one in se_sdk2/se_check_ids.h.
struct CheckId {
    const char* expression;
    const char* file;
    int line;
};

// What the default handler's report begins with; a host that reads a
// module's stderr can tell the framework's reports by it.
inline constexpr char kCheckReportStart[] = "Assertion failed: ";

// Receives every failed check. Must not throw.
using CheckHandler = void (*)(const char* expression, const char* file, int line);

// Installs a handler (null restores the default) and returns the previous one.
CheckHandler SetCheckHandler(CheckHandler handler) noexcept;

// The handler that prints the report to stderr (and, on Windows, to the debug
// output).
void DefaultCheckHandler(const char* expression, const char* file, int line) noexcept;

// Sends one report to the installed handler.
void ReportCheck(const char* expression, const char* file, int line) noexcept;
inline void ReportCheck(const CheckId& id) noexcept { ReportCheck(id.expression, id.file, id.line); }

// Evaluates a check: true when it holds, otherwise reports and answers false.
inline bool Check(bool holds, const char* expression, const char* file, int line) noexcept {
    if (!holds) ReportCheck(expression, file, line);
    return holds;
}

inline bool Check(bool holds, const CheckId& id) noexcept { return Check(holds, id.expression, id.file, id.line); }

}  // namespace se

// SE_CHECK_ID(condition, id): the same with the check's identity from
// se_sdk2/se_check_ids.h.
#define SE_CHECK_ID(cond, id) (::se::Check(static_cast<bool>(cond), (id)))

// SE_CHECK(condition, "expression text", "se_sdk2/<file>", line): the condition
// is evaluated once; the result is the condition's truth, so callers can skip
// what is not safe to do after a failure.
#define SE_CHECK(cond, text, file, line) (::se::Check(static_cast<bool>(cond), (text), (file), (line)))

#endif  // SE_SDK2_SE_CHECK_H
