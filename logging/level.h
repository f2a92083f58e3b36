#pragma once
// How much a log line matters, and which levels a sink shows.

namespace logging {

enum class Level { Error, Info, Debug };

// The levels a sink shows, from the most severe to the least: {Error, Info} shows errors and
// information, {Debug, Debug} only the debug lines (a sink of its own for them).
struct LevelRange {
    Level most_severe = Level::Error;
    Level least_severe = Level::Info;

    constexpr bool contains(Level level) const {
        return static_cast<int>(most_severe) <= static_cast<int>(level) &&
               static_cast<int>(level) <= static_cast<int>(least_severe);
    }
};

// Every level down to threshold: Info shows errors and information, Debug everything.
constexpr LevelRange up_to(Level threshold) { return {Level::Error, threshold}; }
constexpr LevelRange only(Level level) { return {level, level}; }

}  // namespace logging
