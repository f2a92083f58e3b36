#pragma once
// The profiles that come with the kit (emulator/profiles/), built into cardemu.

#include <string_view>
#include <vector>

namespace emulator {

struct ShippedProfile {
    std::string_view name;  // as --card takes it
    std::string_view text;  // the profile's JSON
};

const std::vector<ShippedProfile>& shipped_profiles();

}  // namespace emulator
