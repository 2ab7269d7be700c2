// The text of a crash's module frames (crash_frames.h), the word that
// carries them between processes, and the program that names them for
// sem-host's guard; the walk of the stack and the naming of a frame the
// systems' halves share (crash_frames_internal.h). Capturing the frames and
// naming them from the file are the system's: crash_frames_posix.cpp,
// crash_frames_win32.cpp.
#include "tools/toolkit/crash_frames.h"

#include <unwind.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/toolkit/crash_frames_internal.h"

namespace toolkit {

namespace {

// A symbol longer than this (a C++ name with its parameters) is cut.
constexpr size_t kSymbolLimit = 120;

bool g_answers_crash_reports = false;

// Answers a pointer into `path`, so nothing is allocated and the path must outlive the result.
// Both separators count on every system.
const char* LastComponent(const char* path) {
    const char* name = path;
    for (const char* c = path; *c != '\0'; ++c)
        if (*c == '/' || *c == '\\') name = c + 1;
    return name;
}

// Called by the unwinder once per frame, innermost first; any answer but _URC_NO_REASON ends the
// walk. The limit is tested before the write, so `pcs` is never overrun and a deep stack is simply
// cut.
_Unwind_Reason_Code Collect(struct _Unwind_Context* context, void* data) {
    UnwoundStack* w = static_cast<UnwoundStack*>(data);
    if (w->count == kWalkLimit) return _URC_END_OF_STACK;
    int before_instruction = 0;
    const uintptr_t ip = _Unwind_GetIPInfo(context, &before_instruction);
    if (ip == 0) return _URC_END_OF_STACK;
    w->pcs[w->count++] = ip;
    return _URC_NO_REASON;
}

}  // namespace

// The walk starts in the tool's own code, so the frames before `pc` are not part of the crash.
// Answers the index of `pc` in the walk, or `walk->count` when it was not met.
size_t UnwindStack(uintptr_t pc, UnwoundStack* walk) {
    walk->count = 0;
    _Unwind_Backtrace(&Collect, walk);
    size_t i = 0;
    while (i < walk->count && walk->pcs[i] != pc) ++i;
    return i;
}

// A return address points after its call and may already belong to the next line or function, so
// one is subtracted to land inside the call. The faulting instruction itself is exact: offsets
// 0x1139 and 0x1170 are looked up as 0x1139 and 0x116f, but as 0x1138 and 0x116f when the frames
// start outside.
uint64_t AddressToName(const CrashFrames& frames, size_t index) {
    return frames.offsets[index] - (index == 0 && !frames.starts_outside ? 0 : 1);
}

// `frame->offset` must be set first. The distance is unsigned, so its direction goes into
// before_symbol: offset 0x1139 gives "+0x9" for a symbol at 0x1130 and "-0x10" for one at 0x1149.
// The name is not copied and must outlive the frame.
void NameFrame(NamedFrame* frame, const char* symbol, uint64_t symbol_at) {
    frame->symbol = symbol;
    frame->before_symbol = symbol_at > frame->offset;
    frame->symbol_offset = frame->before_symbol ? symbol_at - frame->offset : frame->offset - symbol_at;
}

void WriteFrameSeparator(TextLine& line, const CrashFrames& frames, size_t index) {
    if (index != 0) {
        line << ", called from ";
        return;
    }
    line << "; module frames: ";
    if (frames.starts_outside) line << "code outside the module, called from ";
}

void WriteFrame(TextLine& line, const char* file, const NamedFrame& frame) {
    line << LastComponent(file) << "+";
    line.Hex(frame.offset);
    if (frame.symbol != nullptr && frame.symbol[0] != '\0') {
        // Room for 120 characters, "..." and the terminator. The memcpy brings no terminator; the
        // strcpy after it adds one in either case.
        char cut[kSymbolLimit + 4];
        const size_t n = std::strlen(frame.symbol);
        std::memcpy(cut, frame.symbol, n < kSymbolLimit ? n : kSymbolLimit);
        std::strcpy(cut + (n < kSymbolLimit ? n : kSymbolLimit), n < kSymbolLimit ? "" : "...");
        line << " (" << cut << (frame.before_symbol ? "-" : "+");
        line.Hex(frame.symbol_offset) << ")";
    }
    if (frame.source != nullptr && frame.source[0] != '\0' && frame.line > 0) {
        line << " " << LastComponent(frame.source) << ":";
        line.Dec(frame.line);
    }
}

void WriteRawFrames(TextLine& line, const char* file, const CrashFrames& frames) {
    for (size_t i = 0; i < frames.count; ++i) {
        WriteFrameSeparator(line, frames, i);
        NamedFrame frame;
        frame.offset = frames.offsets[i];
        WriteFrame(line, file, frame);
    }
}

// Two frames below code outside the module read "!0x1139,0x1170".
void WriteCrashFramesWord(TextLine& line, const CrashFrames& frames) {
    if (frames.count == 0) {
        line << "-";
        return;
    }
    if (frames.starts_outside) line << "!";
    for (size_t i = 0; i < frames.count; ++i) {
        if (i != 0) line << ",";
        line.Hex(frames.offsets[i]);
    }
}

std::string CrashFramesWord(const CrashFrames& frames) {
    TextLine line;
    WriteCrashFramesWord(line, frames);
    return std::string(line.data(), line.size());
}

bool ReadCrashFramesWord(const std::string& word, CrashFrames* frames) {
    *frames = CrashFrames();
    if (word == "-") return true;
    // Filled apart from `*frames`, which was just emptied, so a word refused halfway leaves no
    // frames behind.
    CrashFrames read;
    size_t at = 0;
    if (word.compare(0, 1, "!") == 0) {
        read.starts_outside = true;
        at = 1;
    }
    while (at < word.size()) {
        // The count is tested before the next offset is stored, so a word with more than
        // kCrashFrameLimit frames is refused, not cut.
        if (read.count == kCrashFrameLimit || word.compare(at, 2, "0x") != 0) return false;
        const char* digits = word.c_str() + at + 2;
        char* end = nullptr;
        const unsigned long long offset = std::strtoull(digits, &end, 16);
        // strtoull itself would accept a sign or a leading space, which the written form never
        // has.
        if (end == digits || *digits == '-' || *digits == '+' || *digits == ' ') return false;
        read.offsets[read.count++] = offset;
        at = static_cast<size_t>(end - word.c_str());
        // The increment steps over the comma; when nothing follows it, as in "0x1139,", the word
        // is refused.
        if (at < word.size() && (word[at] != ',' || ++at == word.size())) return false;
    }
    // Reached by an empty word and by "!" alone.
    if (read.count == 0) return false;
    *frames = read;
    return true;
}

// kCrashReportWord CODE LINE FILE FRAMES
int CrashReportMain(int argc, char** argv) {
    // Set before the arguments are checked, so the program counts as one that answers reports even
    // when this call returns -1.
    g_answers_crash_reports = true;
    if (argc != 6 || std::strcmp(argv[1], kCrashReportWord) != 0) return -1;
    const int code = std::atoi(argv[2]);
    std::string line = argv[3];
    CrashFrames frames;
    // With an unreadable frames word the guard's line is still written, without frames, and the
    // exit code is kept.
    if (ReadCrashFramesWord(argv[5], &frames)) {
        try {
            line += ModuleFramesText(argv[4], frames);
        } catch (...) {
            // If naming the frames throws, they are written as bare offsets, so their positions
            // are not lost.
            TextLine raw;
            WriteRawFrames(raw, argv[4], frames);
            line.append(raw.data(), raw.size());
        }
    }
    line += "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    return code;
}

bool CrashReportProgram() { return g_answers_crash_reports; }

}  // namespace toolkit
