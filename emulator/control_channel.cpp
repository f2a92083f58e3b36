/*
 * Takes command lines from socket connections or standard input and carries them out on one or
 * more cards. A line goes to a ControlTarget: CardSetControl picks the card and hands the rest to
 * its ControlDispatcher, which parses it and changes the card's presence or its fault plan, and
 * the answer returns the same way. Each dispatcher has a mutex that puts its commands and its
 * timed re-insertion in one order; the channel has another for its list of clients.
 */
#include "emulator/control_channel.h"

#include "platform/local_socket.h"

#include <algorithm>
#include <array>
#include <charconv>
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

// The thread starts inside the initializer list and uses the mutex, the condition and the flags at
// once, so reinserter_ has to stay the last member declared.
ControlDispatcher::ControlDispatcher(std::shared_ptr<FaultPlan> plan, CardPresence presence, FaultPlan::Log log)
    : plan_(std::move(plan)),
      presence_(std::move(presence)),
      log_(std::move(log)),
      reinserter_([this] { reinsert_loop(); }) {}

ControlDispatcher::~ControlDispatcher() { close(); }

void ControlDispatcher::note(const std::string& text) const {
    if (log_) log_(text);
}

// The lock is let go before the join, because reinsert_loop needs it to wake up and see closed_.
// The thread id is compared so that a call from the re-insertion thread does not wait for itself.
// A second call finds nothing left to join.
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
        // A timeout alone is not enough: while this thread waits to get the mutex back, a command
        // may have cancelled or moved the re-insertion, or close() may have run. With remove-for
        // 500ms followed by remove-for 2s, the first deadline no longer equals reinsert_at_, so
        // the loop goes round and waits for the new one.
        if (wake_.wait_until(lock, at) == std::cv_status::timeout && reinsert_at_ == at && !closed_) {
            reinsert_at_.reset();
            note("control: the card is back after remove-for");
            insert_card();
        }
    }
}

// The caller holds mutex_. A card that is already out is neither counted nor removed again, but
// its re-insertion is still set anew: remove after remove-for 5s leaves the card out for good, and
// remove-for after remove brings it back.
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

// The caller holds mutex_. When the links cannot listen again present_ stays false, so a later
// insert tries once more; the timed re-insertion does not repeat by itself.
std::string ControlDispatcher::insert_card() {
    reinsert_at_.reset();
    if (present_) return ok("card already in");
    if (!presence_.insert()) return error("the card's ports cannot listen again (taken by another program?)");
    present_ = true;
    return ok("card inserted");
}

// Parsing needs no shared state and is done before the lock. Commands that touch presence break
// out of the switch to be logged with their answer; the others return from inside it. The lock is
// held while the links stop or start, so a second command waits for that to end.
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
    // The answer ends in a line end, which the log text leaves out.
    note("control: " + std::string(line) + ": " + answer.substr(0, answer.size() - 1));
    return answer;
}

CardSetControl::CardSetControl(std::vector<std::shared_ptr<ControlDispatcher>> cards) : cards_(std::move(cards)) {}

// Splits "card 2 delay 5ms" into the number 2 and the rest "delay 5ms", which goes to cards_[1].
// Without the prefix, a single card gets the line unchanged, even one that does not parse, so that
// the dispatcher words the error.
std::string CardSetControl::execute(std::string_view line) {
    constexpr std::string_view kCardWord = "card ";
    const std::size_t start = line.find_first_not_of(' ');
    if (start == std::string_view::npos || !line.substr(start).starts_with(kCardWord)) {
        if (cards_.size() == 1) return cards_.front()->execute(line);
        if (auto command = parse_fault_command(line); command && command->kind == FaultCommandKind::Status)
            return status_of_all();
        return error("say which card: card K COMMAND, K from 1 to " + std::to_string(cards_.size()));
    }
    std::string_view rest = line.substr(start + kCardWord.size());
    // find_first_not_of gives npos when only spaces are left, and min turns that into the whole
    // length, so the prefix taken off stays within the view.
    rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
    const std::size_t digits = std::min(rest.find(' '), rest.size());
    unsigned number = 0;
    const auto [stop, failed] = std::from_chars(rest.data(), rest.data() + digits, number);
    // The whole word has to be digits: for "2x" from_chars succeeds but stops at the x, and stop
    // shows it. A number too large for unsigned comes back in failed.
    if (digits == 0 || failed != std::errc{} || stop != rest.data() + digits || number < 1 || number > cards_.size())
        return error("no card '" + std::string(rest.substr(0, digits)) + "' (cards 1 to " +
                     std::to_string(cards_.size()) + ")");
    rest.remove_prefix(digits);
    rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
    return cards_[number - 1]->execute(rest);
}

std::string CardSetControl::status_of_all() {
    std::string answer;
    for (std::size_t k = 0; k < cards_.size(); ++k) {
        // Each card is asked in turn under its own lock, so the joined answer is not one moment's
        // picture of them all.
        std::string status = cards_[k]->execute("status");
        // Each card's answer ends in "ok" (or says why not); the whole one ends in "ok" once.
        if (const std::size_t last = status.rfind("ok\n"); last != std::string::npos) status.erase(last);
        const std::string lead = "card " + std::to_string(k + 1) + ": ";
        for (std::size_t begin = 0, end; begin < status.size(); begin = end + 1) {
            end = status.find('\n', begin);
            answer += lead + status.substr(begin, end - begin) + "\n";
        }
    }
    return answer + ok("");
}

// port_ is declared ahead of listener_, so the port is read from the parameter before the socket
// is moved out of it. acceptor_ comes last because its thread uses the members before it.
ControlChannel::ControlChannel(ControlAddress address, platform::Socket listener, std::shared_ptr<ControlTarget> target)
    : address_(std::move(address)),
      port_(address_.port ? platform::local_port(listener.handle()) : std::uint16_t{0}),
      listener_(std::move(listener)),
      target_(std::move(target)),
      acceptor_([this] { accept_loop(); }) {}

platform::Result<std::unique_ptr<ControlChannel>> ControlChannel::open(const std::string& where,
                                                                       std::shared_ptr<ControlTarget> target) {
    platform::start_network();
    auto address = parse_control_address(where);
    if (!address) return address.failure();
    auto listener = listen_control(address.value());
    if (!listener) return listener.failure();
    return std::unique_ptr<ControlChannel>(
        new ControlChannel(std::move(address.value()), std::move(listener.value()), std::move(target)));
}

ControlChannel::~ControlChannel() { stop(); }

// The order matters. The acceptor is joined first, so no client can be added once the list is
// taken. The clients are then shut down, which ends their blocking receives, and joined outside
// the lock, because serve() takes mutex_ at its end. exchange lets one caller do this; a later
// call returns at once, even if the first is still at work.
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
    remove_control(address_);
}

void ControlChannel::accept_loop() {
    while (!stopping_) {
        auto accepted = accept_control(address_, listener_.handle());
        if (!accepted) {
            if (stopping_) break;
            // The pause keeps an accept that fails again and again from spinning.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        std::lock_guard lock(mutex_);
        // Finished clients are reaped when a new connection arrives, before the limit is checked,
        // so only those still being served count towards it. Joining under the lock does not
        // deadlock: a thread sets finished as its last act under mutex_.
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
            // The thread keeps a reference to the Client, which lives on the heap, so moving the
            // unique_ptr into the list leaves it valid. If no thread can be started, the client is
            // dropped and the loop goes on.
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
        // Zero or less covers a closed connection, an error and the idle timeout; each ends the
        // client.
        long received = platform::receive_some(client.socket.handle(), buffer);
        if (received <= 0) break;
        pending.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(received));
        std::size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            // For a line of 600 characters read as 512 and 88, the first part is cleared and sets
            // too_long. The line end in the second part then brings this one error, and the next
            // line is executed as usual.
            std::string answer = too_long ? error("the line is longer than 256 characters") : target_->execute(line);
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

void read_control_lines_from_stdin(std::shared_ptr<ControlTarget> target,
                                   std::function<void(const std::string&)> print) {
    // The thread blocks in getline and cannot be woken to be joined, so it is detached. It holds
    // its own share of the target, which therefore outlives the session that started it.
    std::thread([target = std::move(target), print = std::move(print)] {
        std::string line;
        while (std::getline(std::cin, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            std::string answer = target->execute(line);
            if (!answer.empty() && answer.back() == '\n') answer.pop_back();
            print(answer);
        }
    }).detach();
}

}  // namespace emulator
