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

namespace {

#if defined(_WIN32)
using ThreadHandle = HANDLE;
#else
using ThreadHandle = pthread_t;
#endif

// Starts `body` on a thread of kAudioThreadStack bytes; false, with `error`, when it cannot be.
bool StartAudioThread(const std::function<void()>& body, ThreadHandle* thread, std::string* error) {
    void* arg = const_cast<std::function<void()>*>(&body);
#if defined(_WIN32)
    *thread = CreateThread(nullptr, kAudioThreadStack, &Start, arg, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (*thread == nullptr) {
        *error = "cannot start a thread of " + std::to_string(kAudioThreadStack / 1024) + " KiB stack (Windows error " +
                 std::to_string(GetLastError()) + ")";
        return false;
    }
    return true;
#else
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    int rc = pthread_attr_setstacksize(&attr, kAudioThreadStack);
    if (rc == 0) rc = pthread_attr_setguardsize(&attr, kGuard);
    if (rc == 0) rc = pthread_create(thread, &attr, &Start, arg);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        *error = "cannot start a thread of " + std::to_string(kAudioThreadStack / 1024) + " KiB stack: " +
                 std::strerror(rc);
        return false;
    }
    return true;
#endif
}

void JoinAudioThread(ThreadHandle thread) {
#if defined(_WIN32)
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
#else
    pthread_join(thread, nullptr);
#endif
}

}  // namespace

bool RunOnAudioThread(const std::function<void()>& body, std::string* error) {
    ThreadHandle thread;
    if (!StartAudioThread(body, &thread, error)) return false;
    JoinAudioThread(thread);
    return true;
}

bool RunOnAudioThreads(const std::vector<std::function<void()>>& bodies, const std::function<void()>& abandon,
                       std::string* error) {
    std::vector<ThreadHandle> threads;
    bool started = true;
    for (const std::function<void()>& body : bodies) {
        ThreadHandle thread;
        if (!StartAudioThread(body, &thread, error)) {
            started = false;
            abandon();
            break;
        }
        threads.push_back(thread);
    }
    for (ThreadHandle thread : threads) JoinAudioThread(thread);
    return started;
}

}  // namespace validator
