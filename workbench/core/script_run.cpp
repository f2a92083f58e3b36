#include "workbench/core/script_run.h"

#include "hex/dump.h"
#include "hex/pairs.h"
#include "iso7816/t0.h"
#include "scriptcheck/script_checks.h"
#include "scriptcheck/script_lines.h"
#include "scriptcheck/wait_directive.h"
#include "workbench/core/clock.h"
#include "workbench/core/exchange_trace.h"
#include "workbench/core/files.h"
#include "workbench/core/command.h"
#include "workbench/core/line_store.h"
#include "workbench/core/reader_link.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

namespace workbench {
namespace {

// Each run's own buffers: one read takes at most 2047 characters of a line.
struct RunBuffers {
    std::array<char, 2048> line{};
    std::array<std::uint8_t, 1024> command{};
};

// A failed check prints its own line; a passed one prints nothing.
void show_failed_check(LineStore& log, const scriptcheck::CheckRecord& check) {
    if (!check.passed()) log.reader_write(check.message + "\r\n");
}

// A card that answers 61 XX or 6C XX for ever is followed no further than this.
constexpr int kMostFollowUps = 64;

struct RunState {
    bool auto_get_response = false;
    std::optional<std::chrono::milliseconds> last_took;
};

// The shared "/word" lines: the workbench checks status words and times and follows 61 XX
// and 6C XX on request; the card link has no reset, and includes, "/card" and "${NAME}" are
// cardscript's.
template <typename LineError>
void carry_out(const scriptcheck::DirectiveLine& directive, RunState& state, scriptcheck::ScriptChecks& checks,
               std::size_t line_number, const LineError& line_error, LineStore& log) {
    switch (directive.directive) {
    case scriptcheck::Directive::StatusWord:
        show_failed_check(log, checks.check_status(directive.argument, line_number));
        break;
    case scriptcheck::Directive::Time:
        show_failed_check(log, checks.check_time(directive.argument, line_number, state.last_took));
        break;
    case scriptcheck::Directive::AutoGetResponse:
        if (std::optional<bool> on = scriptcheck::read_switch(directive.argument)) {
            state.auto_get_response = *on;
        } else {
            line_error("/auto-get-response takes on or off");
        }
        break;
    case scriptcheck::Directive::Reset:
    case scriptcheck::Directive::Atr:
        line_error(std::string(directive.word) + ": the workbench's card link has no reset");
        break;
    case scriptcheck::Directive::Include: line_error("/include lines are read by cardscript and oskaro only"); break;
    case scriptcheck::Directive::Card: line_error("/card lines are sent by cardscript --control only"); break;
    }
}

}  // namespace

bool ScriptRun::wait_for_end(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return ended_changed_.wait_for(lock, timeout, [this] { return ended_; });
}

bool ScriptRun::ended() const {
    std::lock_guard lock(mutex_);
    return ended_;
}

std::uint32_t ScriptRun::exit_code() const {
    std::lock_guard lock(mutex_);
    return exit_code_;
}

void ScriptRun::mark_ended(std::uint32_t exit_code) {
    std::lock_guard lock(mutex_);
    exit_code_ = exit_code;
    ended_ = true;
    ended_changed_.notify_all();
}

std::string_view strip_line_end(std::string_view line) {
    if (!line.empty() && line.back() == '\n') {
        line.remove_suffix(1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    }
    return line;
}

std::string script_report(std::string_view title, std::span<const std::uint8_t> bytes) {
    constexpr std::size_t kBytesPerLine = 32;
    std::string report(title);
    report += "\r\n";
    hex::append_spaced_lines(report, bytes, kBytesPerLine);
    if (bytes.size() % kBytesPerLine != 0) report += "\r\n";
    return report;
}

std::uint32_t script_runner(const ScriptContext& context, const std::string& file_name) {
    LineStore& log = *context.log;
    log.reader_print("\r\nLoading script %s ...", file_name.c_str());
    File file(open_file(file_name, "rb"));
    if (!file) {
        log.reader_print("\r\nFile not found");
        log.reader_print("\r\n\r\n%s Card is ready\r\n", "Pelmira:>");
        return kScriptNotFound;
    }
    log.reader_print("\r\n");
    std::chrono::milliseconds start = context.clock->now();

    const DebugOptions& options = *context.options;
    scriptcheck::ScriptChecks checks(scriptcheck::HexPairing::NonSpacePairs);
    bool exchange_failed = false;
    RunState state;
    std::size_t line_number = 0;
    auto buffers = std::make_unique<RunBuffers>();
    while (std::fgets(buffers->line.data(), static_cast<int>(buffers->line.size()), file.get())) {
        ++line_number;
        std::string_view line = strip_line_end(std::string_view(buffers->line.data()));
        const std::optional<scriptcheck::DirectiveLine> directive = scriptcheck::read_directive(line);
        if (exchange_failed) {
            // Nothing more is sent, but every check still ahead has failed.
            if (scriptcheck::is_check_line(line)) show_failed_check(log, checks.check(line, line_number));
            if (directive && directive->directive == scriptcheck::Directive::StatusWord)
                show_failed_check(log, checks.check_status(directive->argument, line_number));
            if (directive && directive->directive == scriptcheck::Directive::Time)
                show_failed_check(log, checks.check_time(directive->argument, line_number, std::nullopt));
            continue;
        }
        if (line.size() < 2) continue;
        if (line.starts_with("//")) {
            if (options.display_comments.load()) log.reader_write(std::string(line) + "\r\n");
            continue;
        }
        if (line.starts_with("/W")) {
            scriptcheck::WaitDirective wait = scriptcheck::read_wait(line);
            log.reader_print("Waiting %d ms\r\n", wait.milliseconds);
            if (wait.pauses()) context.clock->sleep_for(std::chrono::milliseconds(wait.milliseconds));
            continue;
        }
        auto line_error = [&](const std::string& why) {
            show_failed_check(log, checks.line_error(line_number, std::string(line),
                                                     file_name + ":" + std::to_string(line_number) + ": " + why));
        };
        if (scriptcheck::has_environment_variable(line) &&
            (directive || line[0] != '/' || scriptcheck::is_check_line(line))) {
            line_error("${NAME} is read by cardscript only");
            if (!directive && !scriptcheck::is_check_line(line)) checks.command_skipped();
            continue;
        }
        if (scriptcheck::is_check_line(line)) {
            show_failed_check(log, checks.check(line, line_number));
            continue;
        }
        if (directive) {
            carry_out(*directive, state, checks, line_number, line_error, log);
            continue;
        }
        std::string substituted;
        if (line.find('{') != std::string_view::npos) {
            scriptcheck::Substituted captured = checks.substitute_captures(line);
            if (!captured.error.empty()) {
                line_error(captured.error);
                checks.command_skipped();
                continue;
            }
            substituted = std::move(captured.text);
            line = substituted;
        }
        hex::ScanResult scan = hex::scan_hex_bytes(line, buffers->command);
        if (scan.bad) {
            checks.command_skipped();
            continue;
        }
        const std::chrono::milliseconds started = context.clock->now();
        std::vector<std::uint8_t> assembled;
        int result = 0;
        for (int follow_ups = 0;; ++follow_ups) {
            auto command = std::span(buffers->command).first(static_cast<std::size_t>(scan.count));
            const std::vector<std::uint8_t> sent(command.begin(), command.end());
            if (options.display_pdus.load()) log.reader_write(script_report("Sending", command));
            ExchangeTrace trace(options, *context.clock, command);
            result = context.link->exchange_apdu(buffers->command, scan.count);
            auto reply = std::span(buffers->command).first(static_cast<std::size_t>(std::max(result, 0)));
            std::string shown = options.display_pdus.load() && result >= 0 ? script_report("Received", reply) : "";
            shown += trace.finish(result, reply);
            if (!shown.empty()) log.reader_write(shown);
            if (result < 0) break;
            std::optional<std::vector<std::uint8_t>> next;
            if (state.auto_get_response && follow_ups < kMostFollowUps)
                next = scriptcheck::follow_up_command(sent, reply);
            if (!next || next->size() > buffers->command.size()) {
                assembled.insert(assembled.end(), reply.begin(), reply.end());
                break;
            }
            // 61 XX: the data so far stays and the rest follows; 6C XX: only the retry counts.
            if (reply[reply.size() - 2] == iso7816::t0::kSw1BytesAvailable)
                assembled.insert(assembled.end(), reply.begin(), reply.end() - 2);
            std::copy(next->begin(), next->end(), buffers->command.begin());
            scan.count = static_cast<int>(next->size());
        }
        state.last_took = context.clock->now() - started;
        if (result < 0) {
            log.reader_print("\r\nReader is busy, try later...\r\n");
            checks.exchange_refused();
            exchange_failed = true;
            continue;
        }
        checks.reply_received(assembled);
    }
    file.reset();
    std::chrono::milliseconds end = context.clock->now();

    log.reader_print("\r\n\r\n%s\r\n", "End of script");
    if (checks.any()) log.reader_write(checks.summary() + "\r\n");
    log.reader_print("Time: %lld ms\n", static_cast<long long>((end - start).count()));
    log.reader_print("\r\n%s Card is ready\r\n", "Pelmira:>");
    return kScriptCompleted;
}

std::shared_ptr<ScriptRun> start_script(const ScriptContext& context, std::string_view file_name) {
    auto run = std::make_shared<ScriptRun>();
    try {
        std::thread([context, name = std::string(file_name), run] {
            run->mark_ended(script_runner(context, name));
        }).detach();
    } catch (const std::system_error&) {
        run->mark_ended(kScriptNotFound);
    }
    return run;
}

void script_dialog_open(ScriptDialogState& state, DialogFields& fields, ChooserRecord& chooser, const void* owner) {
    chooser.chooser_set_text_filter(owner);
    field_printf(fields, ScriptControl::FileName, "%s", state.script_file_name.text.c_str());
}

platform::Status script_dialog_browse(ScriptDialogState& state, DialogFields& fields, ChooserRecord& chooser,
                                      const void* owner) {
    if (!chooser.chooser_open(owner, state.script_file_name, "Read Script File")) {
        return platform::Failure{kNoFileChosen, {}};
    }
    field_printf(fields, ScriptControl::FileName, "%s", state.script_file_name.text.c_str());
    return platform::success();
}

std::shared_ptr<ScriptRun> script_dialog_exec(ScriptDialogState& state, const DialogFields& fields,
                                              const ScriptContext& context) {
    std::string name = fields.text(ScriptControl::FileName);
    if (name.size() >= state.script_file_name.capacity) name.resize(state.script_file_name.capacity - 1);
    state.script_file_name.text = name;
    return start_script(context, name);
}

}  // namespace workbench
