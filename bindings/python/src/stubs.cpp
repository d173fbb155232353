// Registration steps whose classes and functions are not built yet.
#include "module.h"

namespace quilbay::py {
}  // namespace quilbay::py
