#include "workbench/core/workbench.h"

#include <utility>

namespace workbench {

Workbench::Workbench(WorkbenchSettings settings)
    : log(std::make_shared<LineStore>()),
      link(std::make_shared<ReaderLink>(log, settings.emulator)),
      options(std::make_shared<DebugOptions>()),
      clock(settings.clock ? std::move(settings.clock) : steady_clock()),
      startup_script_(std::move(settings.startup_script)) {
    // The handler lives inside the link, so it holds the link only weakly.
    std::weak_ptr<LineStore> weak_log = log;
    std::weak_ptr<ReaderLink> weak_link = link;
    std::weak_ptr<DebugOptions> weak_options = options;
    std::weak_ptr<Clock> weak_clock = clock;
    std::string startup = startup_script_;
    link->set_link_up_handler([weak_log, weak_link, weak_options, weak_clock, startup] {
        ScriptContext context{weak_log.lock(), weak_link.lock(), weak_options.lock(), weak_clock.lock()};
        if (context.log && context.link && context.options && context.clock) start_script(context, startup);
    });
}

}  // namespace workbench
