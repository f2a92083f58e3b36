#pragma once
// A card with an ISO 7816-4 file system, played from its profile: SELECT in every form with
// FCP, FCI and FMD; the binary and record commands on the current EF or by short EF
// identifier; PINs with VERIFY, CHANGE REFERENCE DATA and RESET RETRY COUNTER, their
// counters kept across restarts; GET CHALLENGE; GET DATA and PUT DATA on simple data
// objects; MANAGE CHANNEL with logical channels 1 to 3, each with its own current DF and
// EF, record pointer and security state. Every command and status word is in
// emulator/README.md.

#include "emulator/filesystem/card_model.h"
#include "emulator/smart_card.h"
#include "iso7816/apdu.h"
#include "iso7816/status_words.h"

#include <array>
#include <set>

namespace emulator::filesystem {

inline constexpr std::size_t kChannels = 4;  // the basic channel 0 and 1 to 3

// What one logical channel remembers between commands; nothing of it outlives a reset.
struct ChannelState {
    bool open = false;
    std::size_t current_df = 0;         // the MF at first
    std::size_t current_ef = kNoFile;   // none until one is selected
    std::optional<std::size_t> record;  // the current record's index, in the current EF
    std::set<std::uint8_t> verified;    // PINs verified on this channel
};

class FileSystemCard final : public SmartCard {
public:
    // The model as its profile gives it, with any saved state already restored.
    FileSystemCard(CardModel model, PersistState persist);

    Bytes atr() const override { return model_.atr; }
    void reset() override;
    Bytes transmit(std::span<const std::uint8_t> command) override;

    const CardModel& model() const { return model_; }

private:
    using StatusWord = iso7816::StatusWord;
    using Apdu = iso7816::Apdu;

    Bytes dispatch(const Apdu& apdu, ChannelState& channel);
    // Saves the state; false (and the caller undoes its change, answering 65 81) when it
    // cannot be kept.
    bool keep();

    // SELECT and the file control information.
    Bytes select(const Apdu& apdu, ChannelState& channel);
    std::optional<std::size_t> find_child(std::size_t df, std::uint16_t id) const;
    std::optional<std::size_t> select_by_id(const ChannelState& channel, std::uint16_t id) const;
    std::optional<std::size_t> find_by_name(std::span<const std::uint8_t> name, std::size_t after) const;
    Bytes control_parameters(std::size_t file) const;
    Bytes management_data(std::size_t file) const;

    // The EF a command works on: the one named by short EF identifier (which becomes the
    // current EF), else the current EF; or why there is none.
    std::variant<std::size_t, StatusWord> target_ef(ChannelState& channel, std::optional<std::uint8_t> short_id);
    bool allowed(const Access& access, const ChannelState& channel) const;

    Bytes read_binary(const Apdu& apdu, ChannelState& channel);
    Bytes write_binary(const Apdu& apdu, ChannelState& channel);
    Bytes erase_binary(const Apdu& apdu, ChannelState& channel);
    Bytes read_record(const Apdu& apdu, ChannelState& channel);
    Bytes write_record(const Apdu& apdu, ChannelState& channel);
    Bytes append_record(const Apdu& apdu, ChannelState& channel);
    Bytes search_record(const Apdu& apdu, ChannelState& channel);

    Pin* find_pin(std::uint8_t reference);
    Bytes verify(const Apdu& apdu, ChannelState& channel);
    Bytes change_reference_data(const Apdu& apdu, ChannelState& channel);
    Bytes reset_retry_counter(const Apdu& apdu, ChannelState& channel);
    // A failed try of the PIN (or of its unblocking code): counted and saved, 63 CX.
    StatusWord count_failure(unsigned& tries_left);

    Bytes get_challenge(const Apdu& apdu);
    Bytes get_data(const Apdu& apdu, ChannelState& channel);
    Bytes put_data(const Apdu& apdu, ChannelState& channel);
    Bytes manage_channel(const Apdu& apdu, std::size_t number);

    CardModel model_;
    PersistState persist_;
    std::array<ChannelState, kChannels> channels_{};
};

// The card a profile file describes, with its state from storage.
platform::Result<std::unique_ptr<SmartCard>> make_filesystem_card(CardModel model, CardStorage storage);

}  // namespace emulator::filesystem
