#pragma once
// Workbench APDU scripts: each run reads its file on a detached thread of its own, with
// its own buffers, and sends each command through the card link. A run shares ownership
// of everything it uses, so it may outlive the card reader window and the dialog that
// started it: once the window is gone its prints are dropped and its next exchange is
// refused, which ends it.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "workbench/core/debug_options.h"
#include "workbench/core/dialog_fields.h"
#include "workbench/core/file_chooser.h"
#include "platform/result.h"

namespace workbench {

class Clock;
class LineStore;
class ReaderLink;

// What a run needs; every part is shared with the run's thread.
struct ScriptContext {
    std::shared_ptr<LineStore> log;
    std::shared_ptr<ReaderLink> link;
    std::shared_ptr<DebugOptions> options;
    std::shared_ptr<Clock> clock;
};

// Exit codes of a run.
inline constexpr std::uint32_t kScriptNotFound = 0;
inline constexpr std::uint32_t kScriptCompleted = 0xBEBED0D0;

// The end of one run, for whoever wants to wait for it (tests, the benchmark); the
// program itself never waits.
class ScriptRun {
public:
    // True once the run has printed its last line (within the timeout).
    bool wait_for_end(std::chrono::milliseconds timeout) const;
    bool ended() const;
    std::uint32_t exit_code() const;
    void mark_ended(std::uint32_t exit_code);

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable ended_changed_;
    bool ended_ = false;
    std::uint32_t exit_code_ = kScriptNotFound;
};

// Starts a run of the file on a new detached thread and returns at once. When no thread
// can be made nothing is reported and the returned run has already ended.
std::shared_ptr<ScriptRun> start_script(const ScriptContext& context, std::string_view file_name);

// The run itself, on the calling thread; returns the exit code.
std::uint32_t script_runner(const ScriptContext& context, const std::string& file_name);

// Lines as the runner sees them: the line without a real line end (LF or CR LF).
std::string_view strip_line_end(std::string_view line);

// "Sending\r\n" / "Received\r\n", then the bytes 32 to a line; always ends with one CR LF.
std::string script_report(std::string_view title, std::span<const std::uint8_t> bytes);

// The Script dialog's controls ("Script" form).
enum class ScriptControl {
    Exec = 1,
    Quit = 2,  // the default button
    FileName = 101,
    Browse = 302,
};
struct ScriptDialogState {
    FileName script_file_name{"script.txt", 1024};
};
// Opening: prepares the chooser with the text filter and shows the script file name.
void script_dialog_open(ScriptDialogState& state, DialogFields& fields, ChooserRecord& chooser, const void* owner);
// Browse: chooser "Read Script File"; a chosen name is shown in the field. Fails when none
// was chosen.
platform::Status script_dialog_browse(ScriptDialogState& state, DialogFields& fields, ChooserRecord& chooser,
                                      const void* owner);
// EXEC: runs the name shown in the field (typed or chosen), which becomes the script file
// name. The dialog then closes.
std::shared_ptr<ScriptRun> script_dialog_exec(ScriptDialogState& state, const DialogFields& fields,
                                              const ScriptContext& context);

}  // namespace workbench
