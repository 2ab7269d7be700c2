// Group buffers: writes into the pin buffers the host hands out.
#include "tools/validate/check_support.h"

namespace semhost {

std::vector<Rule> BufferRules() { return {}; }

}  // namespace semhost
