// Commands to the file-system card of the shipped profile, on every channel, with saves that
// may fail: every reply ends in a status word, no reply outgrows what a frame holds, and
// the state after any command goes back onto the profile whole.

#include "emulator/filesystem/card_state.h"
#include "emulator/filesystem/filesystem_card.h"
#include "emulator/filesystem/profile.h"
#include "emulator/shipped_profiles.h"
#include "fuzz/fuzz_support.h"

namespace {

const emulator::filesystem::CardModel& profile(std::string_view name) {
    static const auto models = [] {
        std::vector<std::pair<std::string, emulator::filesystem::CardModel>> all;
        for (const emulator::ShippedProfile& shipped : emulator::shipped_profiles())
            all.emplace_back(std::string(shipped.name),
                             emulator::filesystem::parse_profile(std::string(shipped.text), "", "").value());
        return all;
    }();
    for (const auto& [shipped, model] : models)
        if (shipped == name) return model;
    return models.front().second;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzsupport::Input input(data, size);
    const std::uint8_t options = input.byte();
    const emulator::filesystem::CardModel& model = profile(options & 0x80 ? "pkcs15" : "filesystem");
    std::string last_state;
    emulator::filesystem::FileSystemCard card(model, [&](const std::string& state) {
        last_state = state;
        return (options & 1) == 0;
    });
    // Each command: a length byte, then that many bytes (a longer one in two length bytes).
    while (input.size() > 0) {
        std::size_t length = input.byte();
        if (length == 0xFF) length = static_cast<std::size_t>(input.byte()) << 8 | input.byte();
        const auto command = input.take(length);
        if (command.size() == 1 && command[0] == 0xFF) {
            card.reset();
            continue;
        }
        const emulator::Bytes reply = card.transmit(command);
        fuzzsupport::check(reply.size() >= 2, "every reply ends in a status word");
        fuzzsupport::check(reply.size() <= 65538, "no reply is longer than Ne allows");
    }
    if (!last_state.empty()) {
        emulator::filesystem::CardModel restored = model;
        fuzzsupport::check(emulator::filesystem::restore_state(restored, last_state).ok(),
                           "the saved state fits its profile");
    }
    return 0;
}
