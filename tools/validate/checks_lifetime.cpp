// Group lifetime: what a half may call back with, and when.
#include "tools/validate/check_support.h"

namespace semhost {

std::vector<Rule> LifetimeRules() { return {}; }

}  // namespace semhost
