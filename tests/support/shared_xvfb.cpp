/*
 * Wraps Xlib's thread set-up so that callers avoid Xlib's macros.
 */
#include "support/shared_xvfb.h"

#include <X11/Xlib.h>

namespace vorn::test {

// Later suites in the process repeat this call, which changes nothing.
void init_x_threads() { XInitThreads(); }

}  // namespace vorn::test
