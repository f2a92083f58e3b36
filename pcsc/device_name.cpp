#include "pcsc/device_name.h"

#include <charconv>

namespace pcsc {
namespace {

constexpr std::size_t kShortestAtr = 2;
constexpr std::size_t kLongestAtr = 33;
constexpr std::uint8_t kDirectConvention = 0x3B;
constexpr std::uint8_t kInverseConvention = 0x3F;
// Settings follow the link after a '/' (which pcscd's reader.conf.d parser lets through) or a
// ';' (the older form, which that parser refuses but a DEVICENAME given directly may use).
constexpr std::string_view kSettingSeparators = "/;";
constexpr char kQuote = '"';
// The capture setting takes the rest of the name: a file name has '/'s of its own.
constexpr std::string_view kCapture = "capture=";

template <typename Number>
std::optional<Number> parse_number(std::string_view text, int base = 10) {
    Number value{};
    const char* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, value, base);
    if (text.empty() || error != std::errc{} || stop != end) return std::nullopt;
    return value;
}

std::optional<Bytes> parse_hex(std::string_view text) {
    if (text.size() % 2 != 0) return std::nullopt;
    Bytes bytes;
    for (std::size_t at = 0; at < text.size(); at += 2) {
        auto byte = parse_number<std::uint8_t>(text.substr(at, 2), 16);
        if (!byte) return std::nullopt;
        bytes.push_back(*byte);
    }
    return bytes;
}

std::optional<std::string> apply_option(std::string_view option, DeviceSettings& settings) {
    constexpr std::string_view kAtr = "atr=";
    if (!option.starts_with(kAtr))
        return "unknown setting '" + std::string(option) + "' (expected atr=HEX or capture=FILE)";
    std::string_view text = option.substr(kAtr.size());
    auto atr = parse_hex(text);
    if (!atr) return "invalid ATR '" + std::string(text) + "' (expected hexadecimal bytes such as 3B00)";
    if (atr->size() < kShortestAtr || atr->size() > kLongestAtr)
        return "invalid ATR '" + std::string(text) + "' (an ATR holds 2 to 33 bytes)";
    if ((*atr)[0] != kDirectConvention && (*atr)[0] != kInverseConvention)
        return "invalid ATR '" + std::string(text) + "' (the first byte, TS, is 3B or 3F)";
    settings.atr = std::move(*atr);
    return std::nullopt;
}

}  // namespace

platform::Result<DeviceSettings> parse_device_name(std::string_view name) {
    // A name quoted in reader.conf.d reaches the driver with its quotes.
    if (name.size() >= 2 && name.front() == kQuote && name.back() == kQuote) name = name.substr(1, name.size() - 2);
    std::size_t separator = name.find_first_of(kSettingSeparators);
    std::string_view link = name.substr(0, separator);
    std::string_view options = separator == std::string_view::npos ? std::string_view{} : name.substr(separator + 1);

    DeviceSettings settings;
    std::size_t colon = link.find(':');
    std::string_view kind = link.substr(0, colon);
    std::string_view endpoint = colon == std::string_view::npos ? std::string_view{} : link.substr(colon + 1);
    if (kind == "raw") {
        settings.kind = LinkKind::Raw;
        settings.endpoint = kDefaultRawEndpoint;
    } else if (kind == "reader") {
        settings.kind = LinkKind::Reader;
        settings.endpoint = kDefaultReaderEndpoint;
    } else if (kind == "framed") {
        settings.kind = LinkKind::Framed;
        settings.endpoint = kDefaultFramedEndpoint;
        if (!options.empty() && !options.starts_with(kCapture))
            return platform::failure("the framed link takes no settings but capture= (the card gives its own ATR)");
    } else if (kind == "null") {
        settings.kind = LinkKind::Null;
        if (!endpoint.empty()) return platform::failure("the null link takes no address");
    } else {
        return platform::failure("unknown link '" + std::string(kind) + "' (expected raw, reader, framed or null)");
    }
    if (!endpoint.empty()) {
        auto parsed = platform::parse_endpoint(endpoint);
        if (!parsed)
            return platform::failure("invalid address '" + std::string(endpoint) +
                                     "' (expected such as 127.0.0.1:2020)");
        settings.endpoint = *parsed;
    }

    while (separator != std::string_view::npos) {
        if (options.starts_with(kCapture)) {  // the rest of the name is the file's
            settings.capture_file = std::string(options.substr(kCapture.size()));
            if (settings.capture_file.empty()) return platform::failure("capture= needs a file name");
            break;
        }
        separator = options.find_first_of(kSettingSeparators);
        if (auto error = apply_option(options.substr(0, separator), settings))
            return platform::failure(std::move(*error));
        if (separator != std::string_view::npos) options = options.substr(separator + 1);
    }
    return settings;
}

std::string describe_link(const DeviceSettings& settings) {
    switch (settings.kind) {
    case LinkKind::Raw: return "raw:" + platform::to_string(settings.endpoint);
    case LinkKind::Reader: return "reader:" + platform::to_string(settings.endpoint);
    case LinkKind::Framed: return "framed:" + platform::to_string(settings.endpoint);
    case LinkKind::Null: break;
    }
    return "null:";
}

}  // namespace pcsc
