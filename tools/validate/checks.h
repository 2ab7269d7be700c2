// The checks behind the rules: each runs in the process that calls it and
// drives the module only through the host stand-in.
#ifndef TOOLS_VALIDATE_CHECKS_H
#define TOOLS_VALIDATE_CHECKS_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/module_library.h"
#include "se_sdk2/se_abi.h"
#include "tools/validate/rules.h"

namespace semhost {

// What one rule found.
struct Outcome {
    bool failed = false;
    std::string message;  // the first findings (or, when passed, a note such as a trace digest)
    int findings = 0;
    void Fail(const std::string& what);
    void Note(const std::string& what) { if (!failed) message = what; }
};

// What the checks of one process share: the module file, the loaded library
// and what was learned of its pins.
struct CheckContext {
    std::string file;
    uint64_t seed = 0;
    int rounds = 100;

    // Loaded at the first need; null with `load_error` set when it cannot be.
    const sehost::ModuleApi* Api(Outcome& out);
    std::unique_ptr<sehost::ModuleLibrary> library;
    std::string load_error;
    bool load_tried = false;

    // The DSP half's descriptions, read once with cleared records (at most 1024).
    bool pins_read = false;
    std::vector<SEPinProperties> pins;
    int dsp_pins = 0;  // descriptions that get a DSP pin object
};

// Runs the rule's check in this process. A crash or hang here ends the
// process; the parent turns that into the verdict.
void RunCheck(const Rule& rule, CheckContext& context, Outcome& out);

}  // namespace semhost

#endif  // TOOLS_VALIDATE_CHECKS_H
