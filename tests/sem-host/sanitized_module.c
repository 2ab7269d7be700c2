/* A module file built with AddressSanitizer: it needs the sanitizer's
 * runtime, which a host built without it cannot load (the runtime ends the
 * process as the file loads). sem-host must say so before it loads it. */
#include <stdint.h>
#include <string.h>

#define FIXTURE_EXPORT __attribute__((visibility("default")))

static char g_scratch[16];

FIXTURE_EXPORT int32_t getModuleProperties(int32_t moduleIndex, void* descriptor) {
    (void)descriptor;
    memset(g_scratch, moduleIndex, sizeof g_scratch); /* instrumented: calls into the runtime */
    return 0;
}

FIXTURE_EXPORT void* makeModule(int32_t moduleIndex, int32_t type, void* callback, intptr_t hostValue) {
    (void)moduleIndex;
    (void)type;
    (void)callback;
    (void)hostValue;
    return 0;
}
