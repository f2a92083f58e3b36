#include "script/output.h"

#include "platform/console.h"

namespace script {

void StreamOutput::write(std::string_view text) { platform::write_at_once(stream_, text); }

}  // namespace script
