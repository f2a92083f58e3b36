#include "emulator/fault_plan.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace emulator {
namespace {

std::string hex_word(std::uint16_t word) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X %02X", word >> 8, word & 0xFF);
    return text;
}

std::string how_often(unsigned times) {
    if (times == 0) return "every exchange";
    return times == 1 ? "once" : std::to_string(times) + " times";
}

}  // namespace

FaultPlan::FaultPlan(Log log) : log_(std::move(log)) {}

void FaultPlan::note(const std::string& text) const {
    if (log_) log_(text);
}

std::string FaultPlan::describe(const FaultCommand& command) {
    switch (command.kind) {
    case FaultCommandKind::Delay:
        return "delay " + format_duration(command.duration) +
               (command.jitter.count() ? " jitter " + format_duration(command.jitter) : std::string());
    case FaultCommandKind::Stall: return "stall";
    case FaultCommandKind::Answer: return "answer " + hex_word(command.status_word);
    case FaultCommandKind::Truncate: return "truncate to " + std::to_string(command.bytes) + " bytes";
    case FaultCommandKind::DropLink: return "drop-link";
    case FaultCommandKind::Garbage: return "garbage";
    default: return "control";
    }
}

std::string FaultPlan::arm(const FaultCommand& command) {
    std::lock_guard lock(mutex_);
    Armed armed{command, exchanges_ + command.nth, command.times};
    std::string text;
    if (command.kind == FaultCommandKind::Delay) {
        if (command.duration.count() == 0 && command.jitter.count() == 0) {
            delay_.reset();
            text = "no delay";
        } else {
            armed.first = exchanges_ + 1;
            delay_ = armed;
            text = describe(command) + ", " + how_often(command.times) + " from the next exchange";
        }
    } else {
        if (command.kind == FaultCommandKind::Stall) armed.first = exchanges_ + 1;
        armed_.push_back(armed);
        text = describe(command) + ", " + how_often(command.times) + " from exchange " + std::to_string(armed.first);
    }
    note("fault armed: " + text);
    return text;
}

void FaultPlan::clear() {
    {
        std::lock_guard lock(mutex_);
        delay_.reset();
        armed_.clear();
    }
    note("faults cleared");
}

std::string FaultPlan::status() const {
    std::lock_guard lock(mutex_);
    std::string text = "exchanges " + std::to_string(exchanges_) + ", faults fired " + std::to_string(faults_fired_) +
                       ", removals " + std::to_string(removals_) + "\n";
    auto line = [&text](const Armed& armed) {
        text += "armed: " + describe(armed.command) + ", from exchange " + std::to_string(armed.first) + ", " +
                (armed.command.times == 0 ? std::string("every exchange") : std::to_string(armed.left) + " left") +
                "\n";
    };
    if (delay_) line(*delay_);
    for (const Armed& armed : armed_) line(armed);
    if (!delay_ && armed_.empty()) text += "armed: nothing\n";
    return text;
}

ExchangeFaults FaultPlan::next_exchange(unsigned connection) {
    ExchangeFaults faults;
    std::vector<std::string> fired;
    {
        std::lock_guard lock(mutex_);
        const unsigned long long number = ++exchanges_;
        auto hits = [number](Armed& armed) {
            if (number < armed.first) return false;
            if (armed.command.times != 0) --armed.left;
            return true;
        };
        if (delay_ && hits(*delay_)) {
            long long jitter = delay_->command.jitter.count();
            long long spread = jitter ? std::uniform_int_distribution<long long>(-jitter, jitter)(random_) : 0;
            faults.delay = std::chrono::milliseconds(std::max<long long>(0, delay_->command.duration.count() + spread));
            fired.push_back(
                "fault: exchange " + std::to_string(number) + " (#" + std::to_string(connection) + ") delay " +
                format_duration(faults.delay) + ", " +
                (delay_->command.times == 0 ? std::string("every exchange") : std::to_string(delay_->left) + " left"));
            if (delay_->command.times != 0 && delay_->left == 0) delay_.reset();
        }
        for (auto it = armed_.begin(); it != armed_.end();) {
            if (!hits(*it)) {
                ++it;
                continue;
            }
            const FaultCommand& command = it->command;
            switch (command.kind) {
            case FaultCommandKind::Stall: faults.stall = true; break;
            case FaultCommandKind::Answer: faults.status_word = command.status_word; break;
            case FaultCommandKind::Truncate: faults.truncate_to = command.bytes; break;
            case FaultCommandKind::DropLink: faults.drop_link = true; break;
            case FaultCommandKind::Garbage: faults.garbage = true; break;
            default: break;
            }
            ++faults_fired_;
            fired.push_back("fault: exchange " + std::to_string(number) + " (#" + std::to_string(connection) + ") " +
                            describe(command) + ", " + std::to_string(it->left) + " left");
            it = it->left == 0 ? armed_.erase(it) : std::next(it);
        }
    }
    for (const std::string& line : fired) note(line);
    return faults;
}

void FaultPlan::apply(const ExchangeFaults& faults, Bytes& reply) {
    if (faults.status_word)
        reply = Bytes{static_cast<std::uint8_t>(*faults.status_word >> 8),
                      static_cast<std::uint8_t>(*faults.status_word & 0xFF)};
    if (faults.garbage) {
        std::lock_guard lock(mutex_);
        std::uniform_int_distribution<int> byte(0, 255);
        for (auto& b : reply) b = static_cast<std::uint8_t>(byte(random_));
    }
    if (faults.truncate_to && *faults.truncate_to < reply.size()) reply.resize(*faults.truncate_to);
}

bool FaultPlan::pause(std::optional<std::chrono::milliseconds> duration, const std::atomic<bool>& stopping) {
    std::unique_lock lock(mutex_);
    const unsigned long long generation = release_generation_;
    auto released = [&] { return release_generation_ != generation || stopping.load(); };
    if (!duration) {
        released_.wait(lock, released);
        return false;
    }
    return !released_.wait_for(lock, *duration, released);
}

void FaultPlan::release_waits() {
    {
        std::lock_guard lock(mutex_);
        ++release_generation_;
    }
    released_.notify_all();
}

void FaultPlan::count_removal() {
    std::lock_guard lock(mutex_);
    ++removals_;
}

}  // namespace emulator
