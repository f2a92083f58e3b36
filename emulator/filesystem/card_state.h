#pragma once
// A file-system card's persistent state as JSON text: every file's contents and records,
// every PIN's value and counters, every data object's value, each named as in its profile.
// Loading it onto the profile's model refuses a state that does not fit the profile.

#include "emulator/filesystem/card_model.h"
#include "platform/result.h"

#include <string>

namespace emulator::filesystem {

std::string state_of(const CardModel& model);

// Overwrites the model's persistent parts with the saved state; on failure the model is
// unchanged and the failure names what does not fit.
platform::Status restore_state(CardModel& model, const std::string& state);

}  // namespace emulator::filesystem
