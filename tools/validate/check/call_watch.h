// What a group's child is doing with the module, kept where the parent can
// read it after the child crashed or was killed: a small record in a file
// that the child maps into its memory, so that following each call costs a
// few plain stores and nothing is lost when the process dies. From it the
// parent names the call a child died in as sem-host run does (entry,
// opcode, pin; tools/toolkit/call_text.h) with the rule's step (its setup,
// or the number of its call into the module).
//
// The child also stops before a call that hung in an earlier child: the
// parent passes those calls (HungCall), and a rule about to make one of them
// ends the child through the stop function, which reports it (the
// protocol's `hung` line), instead of waiting for the hang again.
#ifndef TOOLS_VALIDATE_CHECK_CALL_WATCH_H
#define TOOLS_VALIDATE_CHECK_CALL_WATCH_H

#include <cstdint>
#include <string>
#include <vector>

#include "host/call_log.h"
#include "tools/toolkit/call_text.h"

namespace validator {

// A call that hangs: which half, which entry, which opcode (any pin).
struct HungCall {
    standin::Half half = standin::Half::Unknown;
    standin::Entry entry = standin::Entry::Dispatcher;
    int32_t opcode = 0;
    bool Matches(const standin::Call& c) const { return c.half == half && c.entry == entry && c.opcode == opcode; }
};
// "2:2:7", as the parent passes it to a child (--hung); false for another text.
std::string HungCallArgument(const HungCall& call);
bool ParseHungCall(const std::string& text, HungCall* call);

// What the parent reads of a child that ended.
struct WatchedState {
    bool in_call = false;       // module code was running
    bool call_known = false;    // ... and `call` names the outermost call
    standin::Call call;
    bool in_callback = false;   // ... inside the host's answer to `callback`
    standin::Call callback;
    bool in_setup = false;      // the rule was in its setup
    uint64_t rule_calls = 0;    // calls into the module the rule had begun, this one included
    int64_t call_ms = 0;        // how long the call had run when the state was read
};

// The child's side. Maps `path` (the parent made the file); "" keeps the
// record in this process's memory (--in-process). False when the file
// cannot be mapped (the calls are then followed in memory).
bool StartCallWatch(const std::string& path);
// The calls that hung before, and what ends the child when one is about to
// be made again (called with the call's index in `calls` and its text).
void SetHungCalls(const std::vector<HungCall>& calls, void (*stop)(size_t which, const std::string& call_text));
void WatchRuleBegins();
void WatchSetup(bool in_setup);
// The host's border as control passes into module code and back (a
// BorderObserver's `module`, host/host.h), and the host's log (every host
// made for a check sets Host::on_log to WatchLoggedCall, tools/validate/check/host_box.h).
void WatchModuleBorder(bool entering);
void WatchLoggedCall(const standin::Call& call);
// The calling thread is not followed from now on (a rule's second thread
// that drives a half of its own while the thread that runs the rules is
// followed): its borders and calls leave the record as it is.
void UnwatchThisThread();

// The child's side, from any thread or a signal handler (nothing
// allocated): " in " and the call into module code running now, or
// " outside any call into the module".
void DescribeWatchedCall(toolkit::TextLine& line);

// The parent's side: what the child left in `path`; false when it left
// nothing readable.
bool ReadCallWatch(const std::string& path, WatchedState* state);
// The size of the record a child maps, for the parent to make the file.
size_t CallWatchBytes();
// Makes room for the record in `path` (a file the parent made) before a
// child maps it: without a page behind it a child's first store would end
// it by SIGBUS. A full file system is the tool's failure: a Failure with
// kExitOutput naming the file.
void ReserveCallWatch(const std::string& path);

// "GUIOP_PIN_CHANGED (GUI dispatcher, opcode 7, pin 1), call 12 of the
// rule", "..., during the host's answer to GH_PIN_READ (...)", "..., in its
// setup"; "" when no module call was running.
std::string WatchedCallText(const WatchedState& state);

}  // namespace validator

#endif  // TOOLS_VALIDATE_CHECK_CALL_WATCH_H
