// cardscript's command line, each NUL-separated piece of the input one argument, and the
// reply frames it reads from a network reader.

#include "cardscript/options.h"
#include "fuzz/fuzz_support.h"
#include "readerproto/client_frames.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view all = fuzzsupport::as_text({data, size});
    const std::vector<std::string_view> arguments = fuzzsupport::nul_separated_arguments(all);
    auto parsed = cardscript::parse_options(arguments);
    fuzzsupport::check(parsed || !parsed.failure().reason.empty(), "a refused command line says why");
    if (parsed && !parsed->help) fuzzsupport::check(!parsed->scripts.empty(), "a run has scripts");

    // Room for the longest reply, or for a short one only, as the first byte says.
    std::vector<std::uint8_t> reply(size > 0 && data[0] % 2 == 0 ? 16 : 258);
    auto frame = readerproto::parse_reply({reinterpret_cast<const char*>(data), size}, reply);
    if (frame.ok() && frame.value()) {
        fuzzsupport::check(frame.value()->length <= size, "parse_reply gives a length within the input");
        fuzzsupport::check(frame.value()->data_length <= reply.size(), "the reply's data fit");
    }
    return 0;
}
