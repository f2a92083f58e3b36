// cardscript: runs APDU script files against a card, with the network reader's runner
// and texts, and tells CI by its exit status whether every check passed.
#include "cardscript/capturing_link.h"
#include "cardscript/emulator_link.h"
#include "cardscript/explaining_link.h"
#include "cardscript/framed_link.h"
#include "cardscript/pcsc_link.h"
#include "cardscript/junit_report.h"
#include "cardscript/options.h"
#include "cardscript/reader_protocol_link.h"
#include "cardscript/tap_report.h"
#include "cardcontrol/control_client.h"
#include "script/output.h"
#include "script/script_runner.h"
#include "logging/log.h"
#include "logging/stream_sink.h"
#include "platform/console_stream.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

enum ExitStatus : int { AllPassed = 0, SomethingFailed = 1, BadUsage = 2, NoCard = 3 };

// Why the script cannot be run, or nothing. Only a regular file is a script: opening a FIFO
// or a device could wait forever for a writer, and a folder holds no lines.
std::optional<std::string> unreadable(const std::string& path) {
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (!std::filesystem::exists(status)) return "cannot read the script " + path;
    if (!std::filesystem::is_regular_file(status)) return "the script " + path + " is not a regular file";
    std::ifstream file(path);
    if (!file.good()) return "cannot read the script " + path;
    return std::nullopt;
}

// The script the report would overwrite, if it names one (however the path is spelt).
std::optional<std::string> script_at(const std::string& report, const std::vector<std::string>& scripts) {
    for (const std::string& script : scripts) {
        std::error_code error;
        if (std::filesystem::equivalent(report, script, error)) return script;
    }
    return std::nullopt;
}

bool write_report(const logging::Log& log, std::ofstream& report, const std::string& path, const std::string& text) {
    report << text;
    report.close();
    if (report) return true;
    log.error("cannot write the report " + path);
    return false;
}

// Errors always on standard error; with --verbose the information and with --log FILE every
// line to the file, after the time of day.
platform::Result<logging::Log> program_log(const cardscript::Options& options) {
    using logging::Level;
    logging::Log log;
    const logging::LevelRange on_stderr = options.verbose ? logging::up_to(Level::Info) : logging::only(Level::Error);
    log.add(std::make_shared<logging::StreamSink>(
        stderr, logging::StreamFormat{on_stderr, logging::Stamp::None, "cardscript: "}));
    if (options.log_file) {
        auto file = logging::StreamSink::open_file(
            *options.log_file, logging::StreamFormat{logging::up_to(Level::Debug), logging::Stamp::TimeOfDay, {}});
        if (!file) return file.failure();
        log.add(std::move(file.value()));
    }
    return log;
}

const char* route_name(cardscript::Route route) {
    switch (route) {
    case cardscript::Route::Reader: return "the reader protocol";
    case cardscript::Route::Pcsc: return "PC/SC";
    case cardscript::Route::Framed: return "the framed link";
    case cardscript::Route::Emulator: break;
    }
    return "the raw link";
}

int refuse(const std::string& why) {
    std::fprintf(stderr, "cardscript: %s\nTry 'cardscript --help'.\n", why.c_str());
    return BadUsage;
}

}  // namespace

namespace {
constexpr std::size_t kFramedCommand = 65546;
constexpr std::size_t kFramedScriptLine = 3 * kFramedCommand + 64;
}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string_view> arguments(argv + 1, argv + argc);
    auto parsed = cardscript::parse_options(arguments);
    if (!parsed) return refuse(parsed.failure().message());
    const cardscript::Options& options = parsed.value();
    if (options.help || options.version) {
        std::fputs(options.help ? cardscript::kHelpText : cardscript::version_text().c_str(), stdout);
        return std::fflush(stdout) == 0 ? AllPassed : SomethingFailed;
    }
    for (const std::string& script : options.scripts)
        if (auto why = unreadable(script)) return refuse(*why);
    if (options.log_file)
        if (auto script = script_at(*options.log_file, options.scripts))
            return refuse("the log " + *options.log_file + " would overwrite the script " + *script);
    auto made_log = program_log(options);
    if (!made_log) return refuse(made_log.failure().message());
    const logging::Log& log = made_log.value();
    // The report's file is opened before anything runs, so a wrong path costs no card time.
    std::ofstream junit;
    if (options.junit_file) {
        if (auto script = script_at(*options.junit_file, options.scripts))
            return refuse("the report " + *options.junit_file + " would overwrite the script " + *script);
        junit.open(*options.junit_file, std::ios::binary | std::ios::trunc);
        if (!junit) return refuse("cannot write the report " + *options.junit_file);
    }
    std::ofstream tap;
    if (options.tap_file) {
        if (auto script = script_at(*options.tap_file, options.scripts))
            return refuse("the report " + *options.tap_file + " would overwrite the script " + *script);
        tap.open(*options.tap_file, std::ios::binary | std::ios::trunc);
        if (!tap) return refuse("cannot write the report " + *options.tap_file);
    }

    // So is the capture's (a FIFO waits here for its reader).
    std::unique_ptr<capture::CaptureFile> capture;
    if (options.capture_file) {
        if (auto script = script_at(*options.capture_file, options.scripts))
            return refuse("the capture " + *options.capture_file + " would overwrite the script " + *script);
        auto opened = capture::CaptureFile::open(*options.capture_file);
        if (!opened) return refuse(opened.failure().message());
        capture = std::move(opened.value());
    }

    platform::start_network();
    std::unique_ptr<script::ApduLink> link;
    bool connected = false;
    cardscript::ReaderProtocolLink* reader = nullptr;
    const cardscript::CardPowerUps* power_ups = nullptr;  // where the link has ATRs to tell
    std::string pcsc_why;
    if (options.route == cardscript::Route::Reader) {
        auto through_reader = std::make_unique<cardscript::ReaderProtocolLink>(options.endpoint);
        connected = through_reader->connect(options.wait);
        reader = through_reader.get();
        link = std::move(through_reader);
    } else if (options.route == cardscript::Route::Pcsc) {
        auto pcsc = std::make_unique<cardscript::PcscLink>(options.pcsc_reader);
        connected = pcsc->connect(options.wait);
        pcsc_why = pcsc->why();
        power_ups = &pcsc->power_ups();
        link = std::move(pcsc);
    } else if (options.route == cardscript::Route::Framed) {
        auto framed = std::make_unique<cardscript::FramedLink>(
            options.endpoint, capture ? cardscript::FramedAtr::Asked : cardscript::FramedAtr::NotAsked);
        connected = framed->connect(options.wait);
        power_ups = &framed->power_ups();
        link = std::move(framed);
    } else {
        auto direct = std::make_unique<cardscript::EmulatorLink>(options.endpoint);
        connected = direct->connect(options.wait);
        link = std::move(direct);
    }
    const std::string where = platform::to_string(options.endpoint);
    if (!connected) {
        const std::string why = options.route == cardscript::Route::Pcsc ? pcsc_why : "no card reachable at " + where;
        log.error(why);
        // The report still says what happened, so that CI shows it rather than an empty file.
        std::vector<cardscript::ScriptReport> reports;
        for (const std::string& script : options.scripts) reports.push_back({script, why, {}, 0});
        if (junit.is_open() && !write_report(log, junit, *options.junit_file, cardscript::junit_xml(reports)))
            return BadUsage;
        if (tap.is_open() && !write_report(log, tap, *options.tap_file, cardscript::tap_report(reports)))
            return BadUsage;
        return NoCard;
    }
    log.info("connected through " + std::string(route_name(options.route)) +
             (options.route == cardscript::Route::Pcsc ? std::string() : " to " + where));

    // Output to a file is written a few kilobytes at a time rather than once per command.
    script::StreamOutput console(
        stdout, platform::may_be_read_live(stdout) ? script::OutputPace::Live : script::OutputPace::Gathered);
    if (capture) {
        // What the script printed before goes out first, wherever standard error leads.
        auto warn = [&console, &log](const std::string& why) {
            console.flush();
            log.error(why);
        };
        link = std::make_unique<cardscript::CapturingLink>(std::move(link), *capture, warn, power_ups);
    }
    if (options.explain) link = std::make_unique<cardscript::ExplainingLink>(std::move(link), console);
    // The framed link takes whole extended APDUs: a command of up to 65,546 bytes, written
    // as hex pairs with spaces over continued lines.
    script::ScriptLimits limits;
    if (options.route == cardscript::Route::Framed) limits = {kFramedScriptLine, kFramedCommand, true};
    script::ScriptExtras extras;
    extras.variable = [](const std::string& name) -> std::optional<std::string> {
        const char* value = std::getenv(name.c_str());
        if (value == nullptr) return std::nullopt;
        return std::string(value);
    };
    extras.no_card_control = "/card needs cardscript --control PATH";
    if (options.control) {
        extras.card_control = [&address = *options.control](std::string_view line) -> platform::Result<std::string> {
            const cardcontrol::ControlAnswer answer = cardcontrol::send_control_line(address, line);
            std::string text = answer.text;
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
            if (!answer.failure.empty()) return platform::Failure{answer.failure, {}};
            if (!answer.ok()) return platform::Failure{text, {}};
            return text;
        };
    }
    std::vector<cardscript::ScriptReport> reports;
    bool failed = false;
    for (const std::string& script : options.scripts) {
        log.debug("running " + script);
        const auto start = std::chrono::steady_clock::now();
        script::ScriptResult result = script::run_script(console, *link, nullptr, "", script.c_str(), limits, extras);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        failed = failed || !result.opened || result.exchange_failed || result.checks.failed() > 0;
        std::string error = !result.opened ? "File not found" : result.exchange_failed ? "Reader busy..." : "";
        log.info(script + ": " + (error.empty() ? "" : error + ", ") + std::to_string(result.checks.passed()) +
                 " checks passed, " + std::to_string(result.checks.failed()) + " failed");
        reports.push_back({script, error, result.checks.records(), took.count()});
    }
    std::fputs("\n", stdout);

    platform::stop_network();
    // CI that loses its report has lost the run's account, whatever the checks gave.
    if (junit.is_open() && !write_report(log, junit, *options.junit_file, cardscript::junit_xml(reports)))
        return BadUsage;
    if (tap.is_open() && !write_report(log, tap, *options.tap_file, cardscript::tap_report(reports))) return BadUsage;
    if (reader != nullptr && !reader->card_reached() && reader->card_missed()) {
        log.error("no card reachable through the reader at " + where);
        return NoCard;
    }
    return failed ? SomethingFailed : AllPassed;
}
