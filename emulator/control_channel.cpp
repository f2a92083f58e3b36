#include "emulator/control_channel.h"

#include "platform/local_socket.h"

#include <array>
#include <iostream>
#include <system_error>

namespace emulator {
namespace {

// A control connection idle this long is closed, so a forgotten one holds no thread.
constexpr int kIdleControlMs = 60'000;
constexpr std::size_t kMostControlClients = 16;

std::string ok(const std::string& text) { return "ok" + (text.empty() ? std::string() : " " + text) + "\n"; }
std::string error(const std::string& text) { return "error: " + text + "\n"; }

}  // namespace

ControlDispatcher::ControlDispatcher(std::shared_ptr<FaultPlan> plan, CardPresence presence, FaultPlan::Log log)
    : plan_(std::move(plan)),
      presence_(std::move(presence)),
      log_(std::move(log)),
      reinserter_([this] { reinsert_loop(); }) {}

ControlDispatcher::~ControlDispatcher() { close(); }

void ControlDispatcher::note(const std::string& text) const {
    if (log_) log_(text);
}

void ControlDispatcher::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        reinsert_at_.reset();
    }
    wake_.notify_all();
    if (reinserter_.joinable() && reinserter_.get_id() != std::this_thread::get_id()) reinserter_.join();
}

void ControlDispatcher::reinsert_loop() {
    std::unique_lock lock(mutex_);
    while (!closed_) {
        if (!reinsert_at_) {
            wake_.wait(lock);
            continue;
        }
        const auto at = *reinsert_at_;
        if (wake_.wait_until(lock, at) == std::cv_status::timeout && reinsert_at_ == at && !closed_) {
            reinsert_at_.reset();
            note("control: the card is back after remove-for");
            insert_card();
        }
    }
}

std::string ControlDispatcher::remove_card(std::optional<std::chrono::milliseconds> for_how_long) {
    reinsert_at_.reset();
    if (present_) {
        present_ = false;
        plan_->count_removal();
        presence_.remove();
    }
    if (for_how_long) {
        reinsert_at_ = std::chrono::steady_clock::now() + *for_how_long;
        wake_.notify_all();
        return ok("card removed for " + format_duration(*for_how_long));
    }
    return ok("card removed");
}

std::string ControlDispatcher::insert_card() {
    reinsert_at_.reset();
    if (present_) return ok("card already in");
    if (!presence_.insert()) return error("the card's ports cannot listen again (taken by another program?)");
    present_ = true;
    return ok("card inserted");
}

std::string ControlDispatcher::execute(std::string_view line) {
    auto command = parse_fault_command(line);
    if (!command) return error(command.failure().message());
    std::lock_guard lock(mutex_);
    if (closed_) return error("cardemu is stopping");
    std::string answer;
    switch (command->kind) {
    case FaultCommandKind::Remove: answer = remove_card(std::nullopt); break;
    case FaultCommandKind::RemoveFor: answer = remove_card(command->duration); break;
    case FaultCommandKind::Insert: answer = insert_card(); break;
    case FaultCommandKind::Status: return plan_->status() + "card " + (present_ ? "in" : "removed") + "\n" + ok("");
    case FaultCommandKind::Clear: plan_->clear(); return ok("nothing armed");
    default: return ok(plan_->arm(command.value()));
    }
    note("control: " + std::string(line) + ": " + answer.substr(0, answer.size() - 1));
    return answer;
}

ControlChannel::ControlChannel(std::string path, platform::Socket listener,
                               std::shared_ptr<ControlDispatcher> dispatcher)
    : path_(std::move(path)),
      listener_(std::move(listener)),
      dispatcher_(std::move(dispatcher)),
      acceptor_([this] { accept_loop(); }) {}

platform::Result<std::unique_ptr<ControlChannel>> ControlChannel::open(const std::string& path,
                                                                       std::shared_ptr<ControlDispatcher> dispatcher) {
    platform::start_network();
    auto listener = platform::listen_local(path);
    if (!listener) return listener.failure();
    return std::unique_ptr<ControlChannel>(
        new ControlChannel(path, std::move(listener.value()), std::move(dispatcher)));
}

ControlChannel::~ControlChannel() { stop(); }

void ControlChannel::stop() {
    if (stopping_.exchange(true)) return;
    platform::shutdown_both(listener_.handle());
    if (acceptor_.joinable()) acceptor_.join();
    std::list<std::unique_ptr<Client>> clients;
    {
        std::lock_guard lock(mutex_);
        for (auto& client : clients_) platform::shutdown_both(client->socket.handle());
        clients.swap(clients_);
    }
    for (auto& client : clients)
        if (client->thread.joinable()) client->thread.join();
    listener_.close();
    platform::remove_local(path_);
}

void ControlChannel::accept_loop() {
    while (!stopping_) {
        auto accepted = platform::accept_local(listener_.handle());
        if (!accepted) {
            if (stopping_) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        std::lock_guard lock(mutex_);
        for (auto it = clients_.begin(); it != clients_.end();) {
            if ((*it)->finished) {
                (*it)->thread.join();
                it = clients_.erase(it);
            } else {
                ++it;
            }
        }
        if (stopping_) break;
        if (clients_.size() >= kMostControlClients) {
            platform::send_text(accepted->handle(), error("too many control connections"));
            continue;
        }
        auto client = std::make_unique<Client>();
        client->socket = std::move(*accepted);
        platform::set_receive_timeout(client->socket.handle(), kIdleControlMs);
        Client& entry = *client;
        try {
            entry.thread = std::thread([this, &entry] { serve(entry); });
        } catch (const std::system_error&) {
            continue;
        }
        clients_.push_back(std::move(client));
    }
}

void ControlChannel::serve(Client& client) {
    std::string pending;
    std::array<std::uint8_t, 512> buffer{};
    bool too_long = false;
    while (!stopping_) {
        long received = platform::receive_some(client.socket.handle(), buffer);
        if (received <= 0) break;
        pending.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(received));
        std::size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            std::string answer =
                too_long ? error("the line is longer than 256 characters") : dispatcher_->execute(line);
            too_long = false;
            if (!platform::send_text(client.socket.handle(), answer)) break;
        }
        // A line that never ends is not kept whole: its rest is dropped up to its end.
        if (pending.size() > kLongestControlLine) {
            pending.clear();
            too_long = true;
        }
    }
    std::lock_guard lock(mutex_);
    client.finished = true;
}

void read_control_lines_from_stdin(std::shared_ptr<ControlDispatcher> dispatcher,
                                   std::function<void(const std::string&)> print) {
    std::thread([dispatcher = std::move(dispatcher), print = std::move(print)] {
        std::string line;
        while (std::getline(std::cin, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            std::string answer = dispatcher->execute(line);
            if (!answer.empty() && answer.back() == '\n') answer.pop_back();
            print(answer);
        }
    }).detach();
}

}  // namespace emulator
