#pragma once
// Waiting for the user's request to stop (Ctrl+C, or a termination signal).

namespace emulator {

// Must run before any thread starts, so that no thread but the waiter takes the signals.
void block_stop_signals();
// Blocks until a stop is requested; returns the signal's number.
int wait_for_stop_signal();

}  // namespace emulator
