#include "emulator/filesystem/profile_card.h"

#include "emulator/filesystem/filesystem_card.h"
#include "emulator/filesystem/profile.h"

namespace emulator::filesystem {

CardFactory shipped_profile_factory(std::string_view name, std::string_view text) {
    return [name = std::string(name),
            text = std::string(text)](CardStorage storage) -> platform::Result<std::unique_ptr<SmartCard>> {
        auto model = parse_profile(text, "the shipped profile " + name, "");
        if (!model) return model.failure();
        return make_filesystem_card(std::move(model.value()), std::move(storage));
    };
}

CardFactory model_factory(CardModel model) {
    return [model = std::move(model)](CardStorage storage) { return make_filesystem_card(model, std::move(storage)); };
}

}  // namespace emulator::filesystem
