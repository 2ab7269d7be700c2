// What the checks of one process share: the module file, the loaded library
// and the pin table read through a fresh DSP half, each got at the first need.
#ifndef TOOLS_VALIDATE_CHECK_CONTEXT_H
#define TOOLS_VALIDATE_CHECK_CONTEXT_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/module_file_check.h"
#include "host/module_library.h"
#include "se_sdk2/se_abi.h"
#include "tools/validate/options.h"

namespace semtool::validate {

// The most descriptions a pin table walk reads.
inline constexpr int32_t kMaxDescriptions = 1024;

struct CheckContext {
    std::string file;
    uint64_t seed = 0;
    int rounds = kDefaultRounds;

    // Loads the file at the first need; null (with `load_error`) when it cannot be.
    const sehost::ModuleApi* Load();
    const sehost::ModuleApi& api() const { return library->api(); }
    std::unique_ptr<sehost::ModuleLibrary> library;
    std::string load_error;
    bool load_tried = false;

    // The setup of most rules: the DSP half's descriptions, read once from a
    // fresh half with cleared records (at most kMaxDescriptions). Empty
    // `pins_problem` when they could be read.
    void ReadPins();
    bool pins_read = false;
    std::string pins_problem;
    std::vector<SEPinProperties> pins;
    int dsp_pins = 0;  // descriptions that get a DSP pin object

    // The setup of the file rules (Setup::File): the libraries the file
    // imports and the symbols it exports, read from its bytes without
    // loading it. Empty `links_problem` when they could be read.
    void ReadLinks();
    bool links_read = false;
    std::string links_problem;
    sehost::ModuleFileLinks links;
};

}  // namespace semtool::validate

#endif  // TOOLS_VALIDATE_CHECK_CONTEXT_H
