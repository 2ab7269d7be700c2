// What the checks of one process share: the module file, the loaded library
// and the pin table read through a fresh DSP half, each got at the first need.
#ifndef TOOLS_VALIDATE_CHECK_CHECK_CONTEXT_H
#define TOOLS_VALIDATE_CHECK_CHECK_CONTEXT_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/module_file_check.h"
#include "host/module_library.h"
#include "se_sdk2/se_abi.h"
#include "tools/validate/check/options.h"
#include "tools/validate/check/process_state.h"
#include "tools/validate/check/untrusted_text.h"

namespace validator {

// The most descriptions a pin table walk reads.
inline constexpr int32_t kMaxDescriptions = 1024;

// A pin's texts, copied while the half that described the pin was open:
// nothing reads the module's texts once that half is closed.
struct PinTexts {
    UntrustedText name;
    UntrustedText value_text;
};

// One walk of the descriptions. In `pins` the fields as the module wrote
// them, with `name` and `valueText` cleared (their texts are in `texts`).
struct PinWalk {
    std::vector<SEPinProperties> pins;
    std::vector<PinTexts> texts;
};

// Answers whether index i is described, into the record given.
using DescribeFn = std::function<bool(int32_t index, SEPinProperties* record)>;

struct CheckContext {
    std::string file;
    uint64_t seed = 0;
    int rounds = kDefaultRounds;
    Sweep sweep;  // --rates, --blocks

    // Loads the file at the first need; null (with `load_error`) when it cannot be.
    const standin::ModuleApi* Load();
    const standin::ModuleApi& api() const { return library->api(); }
    std::unique_ptr<standin::ModuleLibrary> library;
    std::string load_error;
    bool load_tried = false;
    int threads_before_load = -1;  // the process's threads just before the file was loaded (group unload)
    ProcessState state_before_load;  // the state the process shares, just before (group state)

    // The setup of most rules: the DSP half's descriptions, read once from a
    // fresh half with cleared records (at most kMaxDescriptions). Empty
    // `pins_problem` when they could be read. `pins` and `pin_texts` are
    // the walk's (PinWalk: the text pointers of `pins` are cleared).
    void ReadPins();
    bool pins_read = false;
    std::string pins_problem;
    std::vector<SEPinProperties> pins;
    std::vector<PinTexts> pin_texts;
    int dsp_pins = 0;  // descriptions that get a DSP pin object

    // Every walk of the pin table a check makes goes through here: one walk
    // (each description into a cleared record, at most kMaxDescriptions),
    // the texts copied as each is described. The first walk of the process,
    // whichever rule or setup makes it, is kept in `first_walk`.
    PinWalk Walk(const DescribeFn& describe);
    bool walked = false;
    PinWalk first_walk;
    // The setup of the file rules (Setup::File): the libraries the file
    // imports and the symbols it exports, read from its bytes without
    // loading it. Empty `links_problem` when they could be read.
    void ReadLinks();
    bool links_read = false;
    std::string links_problem;
    standin::ModuleFileLinks links;

    // What rules of one group share in this process, by name (a session run
    // once and judged by several rules); it ends with the context.
    std::map<std::string, std::shared_ptr<void>> shared;
};

}  // namespace validator

#endif  // TOOLS_VALIDATE_CHECK_CHECK_CONTEXT_H
