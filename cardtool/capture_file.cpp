#include "cardtool/capture_file.h"

#include <pcap/pcap.h>

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

namespace cardtool {
namespace {

constexpr int kExportedPdu = 252;  // LINKTYPE_WIRESHARK_UPPER_PDU
constexpr std::uint16_t kEndOfTags = 0;
constexpr std::uint16_t kDissectorName = 12;
constexpr std::uint16_t kDirection = 35;
constexpr std::uint16_t kInfoText = 36;
constexpr std::string_view kDissector = "iso7816";
constexpr std::size_t kTagHeader = 4;  // tag and length, two bytes each, big-endian

struct PcapCloser {
    void operator()(pcap_t* handle) const { pcap_close(handle); }
};
using PcapHandle = std::unique_ptr<pcap_t, PcapCloser>;

std::uint32_t big_endian(std::span<const std::uint8_t> bytes) {
    std::uint32_t value = 0;
    for (std::uint8_t byte : bytes) value = value << 8 | byte;
    return value;
}

// The dissector name without the NUL bytes that pad it.
std::string_view unpadded(std::span<const std::uint8_t> value) {
    std::string_view text(reinterpret_cast<const char*>(value.data()), value.size());
    return text.substr(0, text.find('\0'));
}

platform::Result<CapturedApdu> read_record(std::span<const std::uint8_t> packet) {
    std::optional<Direction> direction;
    bool atr = false;
    std::size_t at = 0;
    for (;;) {
        if (packet.size() - at < kTagHeader) return platform::Failure{"its tags run past its end", {}};
        const auto tag = static_cast<std::uint16_t>(big_endian(packet.subspan(at, 2)));
        const std::size_t length = big_endian(packet.subspan(at + 2, 2));
        at += kTagHeader;
        if (tag == kEndOfTags) break;
        if (packet.size() - at < length) return platform::Failure{"its tags run past its end", {}};
        const auto value = packet.subspan(at, length);
        if (tag == kDissectorName && unpadded(value) != kDissector)
            return platform::Failure{"it is for the dissector \"" + std::string(unpadded(value)) + "\", not iso7816",
                                     {}};
        if (tag == kDirection && length == 4)
            direction = big_endian(value) == 0 ? Direction::Command : Direction::Reply;
        if (tag == kInfoText && unpadded(value) == kAtrInfo) atr = true;
        at += length;
    }
    if (!direction) return platform::Failure{"it has no direction tag (35)", {}};
    CapturedApdu apdu;
    apdu.direction = atr && *direction == Direction::Reply ? Direction::Atr : *direction;
    apdu.bytes.assign(packet.begin() + static_cast<std::ptrdiff_t>(at), packet.end());
    return apdu;
}

}  // namespace

platform::Result<std::vector<CapturedApdu>> read_capture(const std::string& path) {
    std::array<char, PCAP_ERRBUF_SIZE> error{};
    PcapHandle handle(pcap_open_offline_with_tstamp_precision(path.c_str(), PCAP_TSTAMP_PRECISION_MICRO, error.data()));
    if (!handle) return platform::Failure{path + ": not a capture file libpcap can read", error.data()};
    if (pcap_datalink(handle.get()) != kExportedPdu)
        return platform::Failure{
            path + ": link type " + std::to_string(pcap_datalink(handle.get())) + ", not 252 (exported PDUs)", {}};
    std::vector<CapturedApdu> records;
    std::optional<double> first;
    for (;;) {
        pcap_pkthdr* header = nullptr;
        const std::uint8_t* data = nullptr;
        const int status = pcap_next_ex(handle.get(), &header, &data);
        if (status == PCAP_ERROR_BREAK) break;
        if (status != 1)
            return platform::Failure{path + ": cannot read record " + std::to_string(records.size() + 1),
                                     pcap_geterr(handle.get())};
        auto record = read_record(std::span(data, header->caplen));
        if (!record)
            return platform::Failure{
                path + ": record " + std::to_string(records.size() + 1) + ": " + record.failure().reason, {}};
        const double when = static_cast<double>(header->ts.tv_sec) + static_cast<double>(header->ts.tv_usec) / 1e6;
        if (!first) first = when;
        record->seconds = when - *first;
        records.push_back(std::move(record.value()));
    }
    return records;
}

}  // namespace cardtool
