// Whether an ELF module file was built with a sanitizer: it needs the
// sanitizer's runtime (a DT_NEEDED libasan.so, libubsan.so, ...) or leaves
// the runtime's functions undefined (__asan_*, __ubsan_*, ...). A program
// built without that runtime cannot load such a module: the runtime ends the
// process as it is loaded ("ASan runtime does not come first ..."), so the
// host asks before it loads the file.
#ifndef HOST_SANITIZER_NEEDS_H
#define HOST_SANITIZER_NEEDS_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace standin {

// The first sign found, as a clause ("it needs libasan.so.8", "it leaves
// __asan_init undefined"), or "" when there is none or the file is not an
// ELF object (a PE module built with mingw-w64 has no sanitizers). Reads
// the section headers, each table checked against the file's size.
std::string SanitizerNeeds(const uint8_t* bytes, size_t size);

// True when this program carries AddressSanitizer's runtime (and then the
// sanitized native build's UndefinedBehaviorSanitizer too).
bool ProgramIsSanitized();

}  // namespace standin

#endif  // HOST_SANITIZER_NEEDS_H
