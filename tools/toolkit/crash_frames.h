// Where in the module a crash happened: the module file, the offset of the
// faulting instruction in it, the nearest symbol the file carries, and the
// module frames of the stack, innermost first. Written in one style for
// sem-host's guard (info, run, process) and validate's crash verdicts:
//
//   ; module frames: fx_crash_deep.sem+0x1139 (Innermost+0x9) fx_crash_deep.cpp:20,
//     called from fx_crash_deep.sem+0x1170 (Middle+0x10) fx_crash_deep.cpp:27, ...
//
// (one line). An offset is the address in the file as its headers lay it
// out: the ELF virtual address on Linux, the RVA on Windows.
//
// Two halves, as a crash has two moments:
//   - in the handler (a signal handler on Linux, the exception filter on
//     Windows): CaptureCrashFrames keeps the faulting instruction and a
//     bounded walk of the stack in fixed storage. Linux walks with the
//     unwinder of the C++ runtime (libgcc's, through the signal frame: it
//     reads the module's own .eh_frame); Windows scans the stack words for
//     return addresses into the module (a word that points just after a
//     call instruction of the module's code), and the guard then walks
//     with the module's .eh_frame too (UnwindCrashFrames).
//   - on safe ground (a new process, or the parent of the child that
//     crashed): ModuleFramesText names each frame from the file on disk, with
//     libdw on Linux (the symbol table, and the source line where the file
//     has debug information), with the file's export table on Windows.
#ifndef TOOLS_TOOLKIT_CRASH_FRAMES_H
#define TOOLS_TOOLKIT_CRASH_FRAMES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/toolkit/call_text.h"

namespace toolkit {

// At most this many module frames are kept.
inline constexpr size_t kCrashFrameLimit = 16;

struct CrashFrames {
    size_t count = 0;
    uint64_t offsets[kCrashFrameLimit] = {};
    // The faulting instruction lies outside the module file (in the C
    // library, say, called by the module); the frames are its callers'.
    bool starts_outside = false;
};

// The module file the tool loaded (its handle from the system's loader),
// noted on safe ground after loading; forgotten after unloading.
void NoteCrashModule(void* native_handle);
void ForgetCrashModule();
// The noted file's path ("" when none).
const char* CrashModulePath();
// On win32 the noted module's unwind tables (.eh_frame) given to the
// tool's own unwinder, for the guard's walk (UnwindCrashFrames); they must
// be taken back before the file is unloaded: the unwinder reads them when
// any exception is thrown. Nothing on Linux, whose unwinder finds them.
void RegisterModuleUnwindTables();
void DeregisterModuleUnwindTables();

// In a handler: the module frames of the fault whose register context is
// `context` (the signal handler's ucontext_t, the exception's CONTEXT).
// Nothing allocated; on Linux the unwinder reads the loader's list of
// objects (dl_iterate_phdr, as glibc's backtrace does in a handler). Count
// 0 when no module is noted or no frame lies in it.
void CaptureCrashFrames(const void* context, CrashFrames* frames);

// The frames as the handler can write them: "; module frames:
// file.sem+0x1139, called from file.sem+0x1170" (nothing when there are
// none). `file` is the path; its last component is written.
void WriteRawFrames(TextLine& line, const char* file, const CrashFrames& frames);

// On safe ground: the same text with each frame named from the file at
// `path`: "file.sem+0x1139 (Innermost+0x9) file.cpp:20" ("" when there are
// no frames). A file that cannot be read leaves the frames unnamed.
std::string ModuleFramesText(const std::string& path, const CrashFrames& frames);

// One frame: "file.sem+0x1139 (Innermost+0x9) file.cpp:20"; `symbol` and
// `source` may be null (line 0: none). The separator before each frame is
// WriteFrameSeparator's: "; module frames: " before the first (with "code
// outside the module, called from " when the frames start outside it),
// ", called from " before the others.
struct NamedFrame {
    uint64_t offset = 0;
    const char* symbol = nullptr;
    uint64_t symbol_offset = 0;
    bool before_symbol = false;  // the offset lies before the symbol: "(name-0x10)"
    const char* source = nullptr;
    int line = 0;
};
void WriteFrameSeparator(TextLine& line, const CrashFrames& frames, size_t index);
void WriteFrame(TextLine& line, const char* file, const NamedFrame& frame);

#if defined(_WIN32)
// In the exception filter: the frames named from the export table of the
// module as it is loaded (nothing allocated).
void WriteLoadedModuleFrames(TextLine& line, const CrashFrames& frames);
// The module's unwind tables are registered with the tool's unwinder (as
// the module is noted) and `pc` lies in the module.
bool CanUnwindFrom(uintptr_t pc);
// Called as if from the faulting instruction at `fault` (the guard resumes
// the faulting thread in a function of its own whose return address is
// that instruction): the frames from the module's unwind tables; `frames`
// is left as it was when the walk does not reach the faulting frame.
void UnwindCrashFrames(uintptr_t fault, CrashFrames* frames);
#endif

// Between processes: the frames as one word ("-" none; "!" first when they
// start outside the module; offsets in hex, comma-separated), and back:
// a word not in that form reads as false, with no frames.
std::string CrashFramesWord(const CrashFrames& frames);
void WriteCrashFramesWord(TextLine& line, const CrashFrames& frames);
bool ReadCrashFramesWord(const std::string& word, CrashFrames* frames);

// sem-host names the frames of a crash in info, run and process in a new
// process: its guard, once it has written what it must, starts the program
// anew with kCrashReportWord, the exit code, the guard's line, the module
// file and the frames word; that program writes the line with the frames
// named and ends with the code. CrashReportMain answers -1 for any other
// command line, and marks the program as one that answers it (a program
// that does not, a test program, gets its frames unnamed).
inline constexpr char kCrashReportWord[] = "--module-guard-crash-report";
int CrashReportMain(int argc, char** argv);
bool CrashReportProgram();

}  // namespace toolkit

#endif  // TOOLS_TOOLKIT_CRASH_FRAMES_H
