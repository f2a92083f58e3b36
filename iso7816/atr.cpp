#include "iso7816/atr.h"

#include <algorithm>
#include <array>
#include <string>

namespace iso7816 {
namespace {

constexpr std::uint8_t kDirect = 0x3B;
constexpr std::uint8_t kInverse = 0x3F;
constexpr std::uint8_t kTaFollows = 0x10;
constexpr std::uint8_t kTbFollows = 0x20;
constexpr std::uint8_t kTcFollows = 0x40;
constexpr std::uint8_t kTdFollows = 0x80;
constexpr std::uint8_t kLowNibble = 0x0F;
constexpr unsigned kGlobalBytes = 15;  // T=15: not a protocol

// Walks the bytes, naming the one it could not find.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    [[nodiscard]] bool at_end() const { return at_ == bytes_.size(); }
    [[nodiscard]] std::size_t offset() const { return at_; }
    [[nodiscard]] std::size_t left() const { return bytes_.size() - at_; }
    std::uint8_t next() { return bytes_[at_++]; }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

platform::Failure at_byte(std::size_t offset, const std::string& what) {
    return {"at byte " + std::to_string(offset) + ": " + what, {}};
}

std::string group_byte_name(char letter, std::size_t group) {
    return std::string("T") + letter + std::to_string(group);
}

// Reads the bytes of group `number` that `indicator` (T0 or the previous TD) announces.
platform::Result<AtrGroup> read_group(Reader& reader, std::uint8_t indicator, std::size_t number,
                                      const std::string& announcer) {
    AtrGroup group;
    const std::array<std::pair<std::uint8_t, char>, 4> fields{
        {{kTaFollows, 'A'}, {kTbFollows, 'B'}, {kTcFollows, 'C'}, {kTdFollows, 'D'}}};
    for (const auto& [bit, letter] : fields) {
        if ((indicator & bit) == 0) continue;
        if (reader.at_end())
            return at_byte(reader.offset(),
                           announcer + " announces " + group_byte_name(letter, number) + ", but the ATR ends");
        const std::uint8_t value = reader.next();
        if (letter == 'A') group.ta = value;
        if (letter == 'B') group.tb = value;
        if (letter == 'C') group.tc = value;
        if (letter == 'D') group.td = value;
    }
    return group;
}

}  // namespace

std::vector<unsigned> Atr::protocols() const {
    std::vector<unsigned> offered;
    for (const AtrGroup& group : groups) {
        if (!group.td) continue;
        const unsigned protocol = *group.td & kLowNibble;
        if (protocol == kGlobalBytes) continue;
        if (std::find(offered.begin(), offered.end(), protocol) == offered.end()) offered.push_back(protocol);
    }
    if (offered.empty()) offered.push_back(0);
    return offered;
}

bool Atr::tck_required() const {
    for (const AtrGroup& group : groups)
        if (group.td && (*group.td & kLowNibble) != 0) return true;
    return false;
}

platform::Result<Atr> parse_atr(std::span<const std::uint8_t> bytes) {
    Reader reader(bytes);
    if (reader.at_end()) return at_byte(0, "no TS: the ATR is empty");
    Atr atr;
    const std::uint8_t ts = reader.next();
    if (ts != kDirect && ts != kInverse) return at_byte(0, "TS must be 3B (direct) or 3F (inverse convention)");
    atr.convention = ts == kDirect ? Convention::Direct : Convention::Inverse;
    if (reader.at_end()) return at_byte(1, "no T0 after TS");
    atr.t0 = reader.next();

    std::uint8_t indicator = atr.t0;
    std::string announcer = "T0";
    for (std::size_t number = 1;; ++number) {
        auto group = read_group(reader, indicator, number, announcer);
        if (!group) return group.failure();
        atr.groups.push_back(group.value());
        if (!group->td) break;
        indicator = *group->td;
        announcer = group_byte_name('D', number);
    }

    const std::size_t historical_count = atr.t0 & kLowNibble;
    if (reader.left() < historical_count)
        return at_byte(reader.offset(), "T0 announces " + std::to_string(historical_count) +
                                            " historical bytes, but only " + std::to_string(reader.left()) + " follow");
    for (std::size_t i = 0; i < historical_count; ++i) atr.historical.push_back(reader.next());

    std::uint8_t check = 0;
    for (std::size_t i = 1; i < reader.offset(); ++i) check ^= bytes[i];
    atr.tck_expected = check;
    if (!reader.at_end()) atr.tck = reader.next();
    if (!atr.tck && atr.tck_required())
        return at_byte(reader.offset(), "TCK is missing (a protocol other than T=0 is offered)");
    if (!reader.at_end())
        return at_byte(reader.offset(), std::to_string(reader.left()) + " bytes follow the ATR's end");
    return atr;
}

ClockRates clock_rates(const Atr& atr) {
    if (atr.groups.empty() || !atr.groups[0].ta) return {};
    constexpr std::array<unsigned, 16> kFi{372, 372, 558, 744,  1116, 1488, 1860, 0,
                                           0,   512, 768, 1024, 1536, 2048, 0,    0};
    constexpr std::array<double, 16> kFMax{4, 5, 6, 8, 12, 16, 20, 0, 0, 5, 7.5, 10, 15, 20, 0, 0};
    constexpr std::array<unsigned, 16> kDi{0, 1, 2, 4, 8, 16, 32, 64, 12, 20, 0, 0, 0, 0, 0, 0};
    const std::uint8_t ta1 = *atr.groups[0].ta;
    return {kFi[ta1 >> 4], kFMax[ta1 >> 4], kDi[ta1 & kLowNibble]};
}

}  // namespace iso7816
