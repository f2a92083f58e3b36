#pragma once
// The kit's one way for a library call to fail: a result holds either its value or the
// reason it has none, with the system's own text where the system gave one. Calls whose
// return values the programs' users see (exit codes, the reader protocol's bytes, the
// exchange of one APDU) keep their own values; everything else returns a Result.

#include <string>
#include <utility>
#include <variant>

namespace platform {

struct Failure {
    std::string reason;       // what could not be done, in the kit's words
    std::string system_text;  // the system's text for its error code; empty when it gave none

    // "reason: system text", or the reason alone.
    [[nodiscard]] std::string message() const { return system_text.empty() ? reason : reason + ": " + system_text; }
};

// The system's text for the error of the calling thread's last failed socket or file call
// (errno on POSIX, WSAGetLastError on Windows). Call it before anything else can fail.
std::string last_system_error_text();

// A failure the kit itself found (bad input, a refused state): no system text.
inline Failure failure(std::string reason) { return {std::move(reason), {}}; }

// A failure that carries the system's text for the last error.
inline Failure system_failure(std::string reason) { return {std::move(reason), last_system_error_text()}; }

// E is what a failure holds: a Failure, or for a caller that acts on the kind of failure
// (a missing file is created, a card gone is waited for), a struct that names the kind too.
template <typename T, typename E = Failure>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::move(value)) {}      // NOLINT: a value converts to its result
    Result(E failure) : state_(std::move(failure)) {}  // NOLINT: so does a failure

    [[nodiscard]] bool ok() const noexcept { return std::holds_alternative<T>(state_); }
    explicit operator bool() const noexcept { return ok(); }

    // Only when ok().
    T& value() & { return std::get<T>(state_); }
    const T& value() const& { return std::get<T>(state_); }
    T&& value() && { return std::get<T>(std::move(state_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    // Only when !ok().
    [[nodiscard]] const E& failure() const { return std::get<E>(state_); }

private:
    std::variant<T, E> state_;
};

// The result of a call that yields nothing but may fail.
using Status = Result<std::monostate>;
inline Status success() { return std::monostate{}; }

}  // namespace platform
