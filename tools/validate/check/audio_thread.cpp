// Running a body on a thread with a bounded stack (tools/validate/check/audio_thread.h):
// pthread_attr_setstacksize on Linux, CreateThread's reserve on win32.
#include "tools/validate/check/audio_thread.h"

#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace validator {

namespace {

#if defined(_WIN32)
DWORD WINAPI Start(void* body) {
    (*static_cast<const std::function<void()>*>(body))();
    return 0;
}
#else
// A guard below the stack as large as a big frame can step over in one go.
constexpr size_t kGuard = 64 * 1024;

void* Start(void* body) {
    (*static_cast<const std::function<void()>*>(body))();
    return nullptr;
}
#endif

}  // namespace

bool RunOnAudioThread(const std::function<void()>& body, std::string* error) {
    void* arg = const_cast<std::function<void()>*>(&body);
#if defined(_WIN32)
    HANDLE thread = CreateThread(nullptr, kAudioThreadStack, &Start, arg, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == nullptr) {
        *error = "cannot start a thread of " + std::to_string(kAudioThreadStack / 1024) + " KiB stack (Windows error " +
                 std::to_string(GetLastError()) + ")";
        return false;
    }
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    return true;
#else
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    int rc = pthread_attr_setstacksize(&attr, kAudioThreadStack);
    if (rc == 0) rc = pthread_attr_setguardsize(&attr, kGuard);
    pthread_t thread;
    if (rc == 0) rc = pthread_create(&thread, &attr, &Start, arg);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        *error = "cannot start a thread of " + std::to_string(kAudioThreadStack / 1024) + " KiB stack: " +
                 std::strerror(rc);
        return false;
    }
    pthread_join(thread, nullptr);
    return true;
#endif
}

}  // namespace validator
