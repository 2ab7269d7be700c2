// What one rule's check found.
#include "tools/validate/outcome.h"

namespace semtool::validate {

// The first failure drops any earlier note; the fourth finding adds "...", and later ones are only
// counted.
void Outcome::Fail(const std::string& what) {
    ++findings;
    if (!failed) message.clear();
    failed = true;
    if (findings <= kFindingsShown) message += (message.empty() ? "" : "; ") + what;
    else if (findings == kFindingsShown + 1) message += "; ...";
}

}  // namespace semtool::validate
