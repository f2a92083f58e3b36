#pragma once
// The workbench's program-wide state without any window: the log, the card link, the
// Debug options, the clock, the chooser record and every dialog's kept values. The
// program makes one; the windows call into it.

#include <memory>
#include <string>

#include "cardlink/exchange.h"
#include "workbench/core/card_memory.h"
#include "workbench/core/clock.h"
#include "workbench/core/command.h"
#include "workbench/core/debug_options.h"
#include "workbench/core/file_chooser.h"
#include "workbench/core/line_store.h"
#include "workbench/core/reader_link.h"
#include "workbench/core/script_run.h"

namespace workbench {

inline constexpr const char* kStartupScript = "simuscript.txt";
inline constexpr const char* kLogoFile = "smartlogo.bmp";

struct WorkbenchSettings {
    platform::Ipv4Endpoint emulator = cardlink::kCardEmulator;
    std::string startup_script = kStartupScript;
    std::shared_ptr<Clock> clock;  // the steady clock when empty
};

class Workbench {
public:
    explicit Workbench(WorkbenchSettings settings = {});
    Workbench(const Workbench&) = delete;
    Workbench& operator=(const Workbench&) = delete;

    std::shared_ptr<LineStore> log;
    std::shared_ptr<ReaderLink> link;
    std::shared_ptr<DebugOptions> options;
    std::shared_ptr<Clock> clock;
    ChooserRecord chooser;

    CommandDialogState command;
    ScriptDialogState script;
    DebugDialogScratch debug_scratch;
    ReadDialogState read;
    WriteDialogState write;

    ScriptContext script_context() const { return {log, link, options, clock}; }
    const std::string& startup_script() const { return startup_script_; }

private:
    std::string startup_script_;
};

}  // namespace workbench
