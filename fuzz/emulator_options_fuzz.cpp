// cardemu's command line, each NUL-separated piece of the input one argument, and the
// hexadecimal text it takes an ATR in.

#include "emulator/options.h"
#include "fuzz/fuzz_support.h"
#include "hex/dump.h"
#include "hex/pairs.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view all = fuzzsupport::as_text({data, size});
    const std::vector<std::string_view> arguments = fuzzsupport::nul_separated_arguments(all);
    emulator::ParsedOptions parsed = emulator::parse_options(arguments);
    fuzzsupport::check(parsed || !parsed.failure().reason.empty(), "a refused command line says why");

    for (std::string_view argument : arguments) {
        std::optional<emulator::Bytes> bytes = hex::parse_separated_pairs(argument);
        if (!bytes) continue;
        std::optional<emulator::Bytes> again = hex::parse_separated_pairs(hex::joined(*bytes));
        fuzzsupport::check(again == bytes, "formatted bytes parse back");
    }
    return 0;
}
