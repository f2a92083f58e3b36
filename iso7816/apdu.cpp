#include "iso7816/apdu.h"

#include <string>

namespace iso7816 {
namespace {

constexpr std::size_t kShortLengthAt = kHeaderLength;  // the one-byte Lc or Le
constexpr std::size_t kExtendedFieldLength = 2;

std::size_t extended_ne(std::size_t value) { return value == 0 ? kExtendedLeMaximum : value; }

std::size_t two_bytes_at(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::size_t>(bytes[at]) << 8 | bytes[at + 1];
}

platform::Failure mismatch(std::size_t nc, std::size_t length) {
    return {"Lc announces " + std::to_string(nc) + " data bytes, which the command's " + std::to_string(length) +
                " bytes do not match",
            {}};
}

// Body: everything after the header, at least one byte.
platform::Result<Apdu> parse_short(Apdu apdu, std::span<const std::uint8_t> body) {
    if (body.size() == 1) {
        apdu.kind = ApduCase::TwoShort;
        apdu.ne = short_ne(body[0]);
        return apdu;
    }
    const std::size_t nc = body[0];
    if (body.size() == 1 + nc) {
        apdu.kind = ApduCase::ThreeShort;
    } else if (body.size() == 2 + nc) {
        apdu.kind = ApduCase::FourShort;
        apdu.ne = short_ne(body.back());
    } else {
        return mismatch(nc, kHeaderLength + body.size());
    }
    apdu.data = body.subspan(1, nc);
    return apdu;
}

// Body: everything after the header, starting with the 00 marker and at least 3 bytes long.
platform::Result<Apdu> parse_extended(Apdu apdu, std::span<const std::uint8_t> body) {
    const std::size_t first = two_bytes_at(body, 1);
    const std::size_t fields = 1 + kExtendedFieldLength;
    if (body.size() == fields) {
        apdu.kind = ApduCase::TwoExtended;
        apdu.ne = extended_ne(first);
        return apdu;
    }
    if (first == 0) return platform::Failure{"an extended Lc of 00 00 announces no data", {}};
    const std::size_t nc = first;
    if (body.size() == fields + nc) {
        apdu.kind = ApduCase::ThreeExtended;
    } else if (body.size() == fields + nc + kExtendedFieldLength) {
        apdu.kind = ApduCase::FourExtended;
        apdu.ne = extended_ne(two_bytes_at(body, body.size() - kExtendedFieldLength));
    } else {
        return mismatch(nc, kHeaderLength + body.size());
    }
    apdu.data = body.subspan(fields, nc);
    return apdu;
}

}  // namespace

std::string_view case_name(ApduCase kind) {
    switch (kind) {
    case ApduCase::One: return "1";
    case ApduCase::TwoShort: return "2S";
    case ApduCase::ThreeShort: return "3S";
    case ApduCase::FourShort: return "4S";
    case ApduCase::TwoExtended: return "2E";
    case ApduCase::ThreeExtended: return "3E";
    case ApduCase::FourExtended: return "4E";
    }
    return "?";
}

bool Apdu::has_le() const { return ne != 0; }

bool Apdu::extended() const {
    return kind == ApduCase::TwoExtended || kind == ApduCase::ThreeExtended || kind == ApduCase::FourExtended;
}

std::size_t short_ne(std::uint8_t le) { return le == 0 ? kShortLeMaximum : le; }

platform::Result<Apdu> parse_apdu(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kHeaderLength)
        return platform::Failure{"a command needs CLA INS P1 P2, " + std::to_string(bytes.size()) + " bytes given", {}};
    Apdu apdu;
    apdu.header = {bytes[0], bytes[1], bytes[2], bytes[3]};
    const auto body = bytes.subspan(kShortLengthAt);
    if (body.empty()) return apdu;
    // A short Lc is never 00, so a 00 there with more than one byte behind it opens the
    // extended fields; 00 alone is a short Le of 256.
    if (body[0] == 0 && body.size() > 1) {
        if (body.size() < 1 + kExtendedFieldLength)
            return platform::Failure{"an extended length field needs two bytes after its 00", {}};
        return parse_extended(apdu, body);
    }
    return parse_short(apdu, body);
}

}  // namespace iso7816
