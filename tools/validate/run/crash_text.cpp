// Reading the C++ runtime's and the sanitizers' last words in a child's output.
#include "tools/validate/run/crash_text.h"

namespace validator {

std::string TerminateText(const std::string& output) {
    const std::string kHead = "terminate called after throwing an instance of '";
    const size_t at = output.rfind(kHead);
    if (at == std::string::npos) return "";
    const size_t type_at = at + kHead.size();
    const size_t type_end = output.find('\'', type_at);
    // Output cut off inside the type name has no closing quote and gives no text.
    if (type_end == std::string::npos) return "";
    std::string text = "a C++ exception of type " + output.substr(type_at, type_end - type_at);
    const std::string kWhat = "what():";
    const size_t what = output.find(kWhat, type_end);
    if (what != std::string::npos && output.find(kHead, type_end) == std::string::npos) {
        size_t m = what + kWhat.size();
        while (m < output.size() && output[m] == ' ') ++m;
        // The message ends at its first line break, so only the first line of a longer what() is
        // kept; without a break it runs to the end of the output.
        size_t e = output.find_first_of("\r\n", m);
        text += " (what(): " + output.substr(m, e == std::string::npos ? std::string::npos : e - m) + ")";
    }
    return text;
}

std::string SanitizerText(const std::string& output) {
    auto line_at = [&](size_t start) {
        const size_t end = output.find_first_of("\r\n", start);
        return output.substr(start, end == std::string::npos ? std::string::npos : end - start);
    };
    const std::string kSummary = "SUMMARY: ";
    // A summary wins even when a runtime error was printed before it.
    const size_t at = output.find(kSummary);
    if (at != std::string::npos) return line_at(at + kSummary.size());
    const size_t ub = output.find(": runtime error: ");
    if (ub == std::string::npos) return "";
    // Steps back from the match to the beginning of its line, to take in the file and position:
    // with a break at offset 1 and the match at 11, the line starts at 2; with no break before it,
    // at 0.
    const size_t start = output.find_last_of("\r\n", ub);
    return "UndefinedBehaviorSanitizer: " + line_at(start == std::string::npos ? 0 : start + 1);
}

}  // namespace validator
