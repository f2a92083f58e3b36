// A card profile's text, whatever it holds: read whole or refused with one line, never more;
// a profile that loads makes a card whose state goes back onto the profile it came from.

#include "emulator/filesystem/card_state.h"
#include "emulator/filesystem/profile.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(fuzzsupport::as_text(std::span(data, size)));
    auto model = emulator::filesystem::parse_profile(text, "fuzz.json", "");
    if (!model) {
        const std::string message = model.failure().message();
        fuzzsupport::check(message.starts_with("fuzz.json: "), "a refusal names the profile");
        fuzzsupport::check(message.find('\n') == std::string::npos, "a refusal is one line");
        return 0;
    }
    emulator::filesystem::CardModel copy = model.value();
    fuzzsupport::check(emulator::filesystem::restore_state(copy, emulator::filesystem::state_of(model.value())).ok(),
                       "a card's own state fits its profile");
    return 0;
}
