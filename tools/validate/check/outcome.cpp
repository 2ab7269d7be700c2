// What one rule's check found.
#include "tools/validate/check/outcome.h"

namespace validator {

void Outcome::Fail(const std::string& what) {
    ++findings;
    if (!failed) message.clear();
    failed = true;
    if (findings <= kFindingsShown) message += (message.empty() ? "" : "; ") + what;
    else if (findings == kFindingsShown + 1) message += "; ...";
}

}  // namespace validator
