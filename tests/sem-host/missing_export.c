/* A library that exports getModuleProperties and nothing else: a host must
 * refuse it as a module, naming the missing makeModule. */
#include <stdint.h>

#if defined(_WIN32)
#define FIXTURE_EXPORT __declspec(dllexport)
#else
#define FIXTURE_EXPORT __attribute__((visibility("default")))
#endif

FIXTURE_EXPORT int32_t getModuleProperties(int32_t moduleIndex, void* descriptor) {
    (void)moduleIndex;
    (void)descriptor;
    return 0;
}
