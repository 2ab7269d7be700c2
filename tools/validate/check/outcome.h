// What one rule's check found: failed or not, and the first findings (or,
// when it passed, a note such as a trace digest).
#ifndef TOOLS_VALIDATE_CHECK_OUTCOME_H
#define TOOLS_VALIDATE_CHECK_OUTCOME_H

#include <string>

namespace validator {

// The findings a message names; one more is written as "...".
inline constexpr int kFindingsShown = 3;

// The reason of the audio rules (signals, differential) for a module without
// audio pins, such as the real module.
inline constexpr char kNoAudioPins[] = "no audio pins: no signal to feed";

struct Outcome {
    bool failed = false;
    // The module gives the rule nothing to check (no audio pins for the
    // signal rules, say): the verdict is `skipped` with `message` as its
    // reason, never a pass.
    bool nothing_to_check = false;
    std::string message;  // the first findings (or, when passed, a note such as a trace digest)
    int findings = 0;
    void Fail(const std::string& what);
    void Note(const std::string& what) {
        if (!failed) message = what;
    }
    void NothingToCheck(const std::string& why) {
        nothing_to_check = true;
        Note(why);
    }
};

}  // namespace validator

#endif  // TOOLS_VALIDATE_CHECK_OUTCOME_H
