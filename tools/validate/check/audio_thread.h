// A thread with the stack of a host's audio thread, for the rules that
// drive the DSP half as an audio thread does: there a process call that
// needs more stack overflows on every leg, whatever the main thread has.
#ifndef TOOLS_VALIDATE_CHECK_AUDIO_THREAD_H
#define TOOLS_VALIDATE_CHECK_AUDIO_THREAD_H

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace validator {

// 256 KiB: the least a host's audio thread can be expected to have. Hosts
// start theirs with the platform's default (1 MiB reserved on Windows, 8 MiB
// on most Linux systems, 512 KiB for a secondary thread on macOS) or with a
// size of their own, and sizes below 256 KiB are not used for audio threads;
// a DSP half that needs more than this will overflow in some host.
inline constexpr size_t kAudioThreadStack = 256 * 1024;

// Runs `body` on a new thread with a stack of kAudioThreadStack bytes and
// waits for it. False, with `error`, when the thread cannot be started.
bool RunOnAudioThread(const std::function<void()>& body, std::string* error);

// Runs each of `bodies` on a thread of its own, each with a stack of
// kAudioThreadStack bytes, all at once, and waits for every one. False,
// with `error`, when a thread cannot be started: then `abandon` is called
// (to release bodies that wait for one another) and those started are
// waited for.
bool RunOnAudioThreads(const std::vector<std::function<void()>>& bodies, const std::function<void()>& abandon,
                       std::string* error);

}  // namespace validator

#endif  // TOOLS_VALIDATE_CHECK_AUDIO_THREAD_H
