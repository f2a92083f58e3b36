#include "console.h"

namespace platform {

// POSIX streams are binary already.
void use_binary_console() {}

}  // namespace platform
