#include "iso7816/tag_names.h"

namespace iso7816 {
namespace {

constexpr std::uint32_t kAnywhere = 0;

struct TagName {
    std::uint32_t parent;  // kAnywhere: the name outside any template naming it otherwise
    std::uint32_t tag;
    std::string_view name;
};

constexpr TagName kNames[] = {
    // ISO 7816-4: file control parameters, management data and information (FCP 62, FMD 64, FCI 6F).
    {0x62, 0x80, "number of data bytes in the file"},
    {0x62, 0x81, "number of data bytes including structural information"},
    {0x62, 0x82, "file descriptor"},
    {0x62, 0x83, "file identifier"},
    {0x62, 0x84, "DF name"},
    {0x62, 0x85, "proprietary information"},
    {0x62, 0x86, "security attribute in proprietary format"},
    {0x62, 0x87, "identifier of an EF holding an FCI extension"},
    {0x62, 0x88, "short EF identifier"},
    {0x62, 0x8A, "life cycle status"},
    {0x62, 0x8B, "security attribute referencing the expanded format"},
    {0x62, 0x8C, "security attribute in compact format"},
    {0x62, 0x8D, "identifier of an EF holding security environment templates"},
    {0x62, 0x8E, "channel security attribute"},
    {0x62, 0xA0, "security attribute template for data objects"},
    {0x62, 0xA1, "security attribute template in proprietary format"},
    {0x62, 0xA2, "template of pairs of tags and EF identifiers"},
    {0x62, 0xA5, "proprietary information"},
    {0x62, 0xAB, "security attribute template in expanded format"},
    {0x62, 0xAC, "cryptographic mechanism identifier template"},
    {kAnywhere, 0x62, "file control parameters (FCP)"},
    {kAnywhere, 0x64, "file management data (FMD)"},
    {kAnywhere, 0x6F, "file control information (FCI)"},
    // ISO 7816-4 and -6 interindustry objects.
    {kAnywhere, 0x06, "object identifier"},
    {kAnywhere, 0x41, "country code and national data"},
    {kAnywhere, 0x42, "issuer identification number"},
    {kAnywhere, 0x43, "card service data"},
    {kAnywhere, 0x44, "initial access data"},
    {kAnywhere, 0x45, "card issuer's data"},
    {kAnywhere, 0x46, "pre-issuing data"},
    {kAnywhere, 0x47, "card capabilities"},
    {kAnywhere, 0x48, "status information"},
    {kAnywhere, 0x4D, "extended header list"},
    {kAnywhere, 0x4F, "application identifier (AID)"},
    {kAnywhere, 0x50, "application label"},
    {kAnywhere, 0x51, "path"},
    {kAnywhere, 0x52, "command to perform"},
    {kAnywhere, 0x53, "discretionary data"},
    {kAnywhere, 0x5B, "name"},
    {kAnywhere, 0x5C, "tag list"},
    {kAnywhere, 0x5E, "login data"},
    {kAnywhere, 0x5F2D, "language preference"},
    {kAnywhere, 0x5F35, "sex"},
    {kAnywhere, 0x5F48, "private key data"},
    {kAnywhere, 0x5F50, "uniform resource locator (URL)"},
    {kAnywhere, 0x5F52, "historical bytes"},
    {kAnywhere, 0x61, "application template"},
    {kAnywhere, 0x65, "cardholder related data"},
    {kAnywhere, 0x6E, "application related data"},
    {kAnywhere, 0x73, "discretionary data objects"},
    {kAnywhere, 0x7A, "security support template"},
    {kAnywhere, 0x7C, "dynamic authentication template"},
    {kAnywhere, 0x7E, "discovery object"},
    {kAnywhere, 0x7F21, "cardholder certificate"},
    {kAnywhere, 0x7F48, "private key template"},
    {kAnywhere, 0x7F49, "public key"},
    {kAnywhere, 0x7F60, "biometric information template"},
    {kAnywhere, 0x7F61, "biometric information group template"},
    {kAnywhere, 0x7F66, "extended length information"},
    {kAnywhere, 0x7F74, "general feature management"},
    {kAnywhere, 0x84, "DF name"},
    {kAnywhere, 0xA4, "control reference template for authentication"},
    {kAnywhere, 0xA5, "proprietary information"},
    {kAnywhere, 0xAC, "cryptographic mechanism identifier template"},
    {kAnywhere, 0xB6, "control reference template for digital signature"},
    {kAnywhere, 0xB8, "control reference template for confidentiality"},
    {kAnywhere, 0xBF0C, "FCI issuer discretionary data"},
    // Public key objects (7F49).
    {0x7F49, 0x81, "modulus"},
    {0x7F49, 0x82, "public exponent"},
    {0x7F49, 0x86, "public point"},
    // OpenPGP card.
    {kAnywhere, 0x93, "digital signature counter"},
    {kAnywhere, 0xC0, "extended capabilities"},
    {kAnywhere, 0xC1, "algorithm attributes, signature key"},
    {kAnywhere, 0xC2, "algorithm attributes, decryption key"},
    {kAnywhere, 0xC3, "algorithm attributes, authentication key"},
    {kAnywhere, 0xC4, "PW status bytes"},
    {kAnywhere, 0xC5, "fingerprints"},
    {kAnywhere, 0xC6, "CA fingerprints"},
    {kAnywhere, 0xC7, "fingerprint, signature key"},
    {kAnywhere, 0xC8, "fingerprint, decryption key"},
    {kAnywhere, 0xC9, "fingerprint, authentication key"},
    {kAnywhere, 0xCD, "key generation dates"},
    {kAnywhere, 0xCE, "generation date, signature key"},
    {kAnywhere, 0xCF, "generation date, decryption key"},
    {kAnywhere, 0xD0, "generation date, authentication key"},
    {kAnywhere, 0xD3, "resetting code"},
    {kAnywhere, 0xDE, "key information"},
    {0x7F74, 0x81, "button or keypad"},
    // PIV: the application property template, the dynamic authentication template and the
    // data objects' containers.
    {0x61, 0x79, "coexistent tag allocation authority"},
    {0xAC, 0x80, "cryptographic algorithm identifier"},
    {0x7C, 0x80, "witness"},
    {0x7C, 0x81, "challenge"},
    {0x7C, 0x82, "response"},
    {0x7C, 0x85, "exponentiation"},
    {0x7E, 0x5F2F, "PIN usage policy"},
    {0x53, 0x30, "FASC-N"},
    {0x53, 0x32, "organisational identifier"},
    {0x53, 0x33, "DUNS"},
    {0x53, 0x34, "GUID"},
    {0x53, 0x35, "expiration date"},
    {0x53, 0x36, "cardholder UUID"},
    {0x53, 0x3E, "issuer asymmetric signature"},
    {0x53, 0x70, "certificate"},
    {0x53, 0x71, "certificate information"},
    {0x53, 0x72, "MSCUID"},
    {0x53, 0xFE, "error detection code"},
    {kAnywhere, 0x5FC101, "X.509 certificate for card authentication"},
    {kAnywhere, 0x5FC102, "card holder unique identifier (CHUID)"},
    {kAnywhere, 0x5FC103, "cardholder fingerprints"},
    {kAnywhere, 0x5FC105, "X.509 certificate for PIV authentication"},
    {kAnywhere, 0x5FC106, "security object"},
    {kAnywhere, 0x5FC107, "card capability container"},
    {kAnywhere, 0x5FC108, "cardholder facial image"},
    {kAnywhere, 0x5FC109, "printed information"},
    {kAnywhere, 0x5FC10A, "X.509 certificate for digital signature"},
    {kAnywhere, 0x5FC10B, "X.509 certificate for key management"},
    {kAnywhere, 0x5FC10C, "key history object"},
    {kAnywhere, 0x5FC121, "cardholder iris images"},
    {kAnywhere, 0x5FFF01, "pairing code reference data"},
    // GlobalPlatform.
    {kAnywhere, 0x66, "card data"},
    {0x66, 0x73, "card recognition data"},
    {0x73, 0x60, "card management type and version"},
    {0x73, 0x63, "card identification scheme"},
    {0x73, 0x64, "secure channel protocol and its options"},
    {0x73, 0x65, "card configuration details"},
    {0x73, 0x66, "card and chip details"},
    {kAnywhere, 0x9F65, "maximum length of the command data field"},
    {kAnywhere, 0x9F6E, "application production life cycle data"},
    {kAnywhere, 0x9F70, "life cycle state"},
    {kAnywhere, 0x9F7F, "card production life cycle data (CPLC)"},
    {kAnywhere, 0xE0, "key information template"},
    {kAnywhere, 0xE3, "GlobalPlatform registry data"},
    {0xE3, 0xC4, "executable load file AID"},
    {0xE3, 0xC5, "privileges"},
    {0xE3, 0xCC, "associated security domain AID"},
    {0xE3, 0xCE, "executable load file version number"},
    {0xE3, 0x84, "executable module AID"},
    {0xE0, 0xC0, "key information data"},
};

std::string_view find(std::uint32_t parent, std::uint32_t tag) {
    for (const TagName& entry : kNames)
        if (entry.parent == parent && entry.tag == tag) return entry.name;
    return {};
}

}  // namespace

std::string_view tag_name(std::uint32_t tag, std::optional<std::uint32_t> parent) {
    // The FCI and FMD templates hold the FCP's objects.
    if (parent && (*parent == 0x6F || *parent == 0x64)) parent = 0x62;
    if (parent && *parent != kAnywhere) {
        std::string_view name = find(*parent, tag);
        if (!name.empty()) return name;
    }
    return find(kAnywhere, tag);
}

}  // namespace iso7816
