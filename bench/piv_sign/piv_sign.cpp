// Signatures of the PIV card by four paths in the same run, for one algorithm (the slot 9A
// key bench/piv_sign/inside put on the card):
//   openssl  EVP_PKEY_sign in this process, with a key of the same kind: the baseline
//   card     the PIV card's GENERAL AUTHENTICATE in this process (its parsing, checks and
//            the same OpenSSL call), no transport
//   pcsc     that GENERAL AUTHENTICATE sent with SCardTransmit: pcscd -> the kit's driver
//            (framed:) -> cardemu's framed link -> the card
//   pkcs11   C_SignInit + C_Sign through OpenSC's PKCS#11 module, on the same pcscd path,
//            with whatever commands OpenSC sends around the signature
// Paths take turns in blocks, so a noisy moment of the shared machine falls on all alike.
// The APDUs per PKCS#11 signature are counted in cardemu's --log output.
//   piv_sign --algorithm ECCP256|RSA2048 --reader NAME --log FILE [--rounds N]
#include "bench/support/pcsc_client.h"
#include "bench/support/timed_paths.h"
#include "emulator/piv/piv_card.h"
#include "iso7816/ber_tlv_writer.h"

#include <p11-kit/pkcs11.h>
#include <winscard.h>

#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

namespace piv = emulator::piv;
using Bytes = std::vector<std::uint8_t>;
using benchsupport::median_of;

// parse() raises the rounds to at least this number, so that main's rounds / kBlocks is never
// zero.
constexpr int kBlocks = 10;
constexpr const char* kPin = "123456";
constexpr const char* kModule = "/usr/lib/x86_64-linux-gnu/opensc-pkcs11.so";

// Ends the process through std::exit, which does not run the destructors of main's path objects,
// so a destructor of a path class sees only a fully built object.
[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "piv_sign: %s\n", why.c_str());
    std::exit(1);
}

struct Settings {
    bool rsa = false;
    std::string reader;
    std::string log;
    int rounds = 200;
};

// Reads the options as name and value pairs. Without --algorithm, rsa stays false and the run
// measures ECCP256.
Settings parse(int argc, char** argv) {
    Settings settings;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const std::string value = argv[i + 1];
        if (name == "--algorithm") {
            if (value != "ECCP256" && value != "RSA2048") fail("--algorithm is ECCP256 or RSA2048");
            settings.rsa = value == "RSA2048";
        } else if (name == "--reader") {
            settings.reader = value;
        } else if (name == "--log") {
            settings.log = value;
        } else if (name == "--rounds") {
            // atoi gives 0 for text that is no number, which the lower bound turns into 10 rounds.
            settings.rounds = std::max(kBlocks, std::atoi(value.c_str()));
        } else {
            fail("unknown option " + name);
        }
    }
    if (settings.reader.empty() || settings.log.empty())
        fail("usage: piv_sign --algorithm A --reader NAME --log FILE [--rounds N]");
    return settings;
}

// What is signed: a SHA-256 digest (EC), or its PKCS#1 v1.5 block (RSA), as the clients send.
Bytes digest() { return Bytes(32, 0x5A); }

// Builds the full 256-byte input of an RSA-2048 operation, because the card is handed a block that
// is already padded. The fixed sizes hold for a 2048-bit key only.
Bytes pkcs1_block(const Bytes& hash) {
    static const Bytes kSha256Prefix{0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                     0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
    Bytes block{0x00, 0x01};
    // The new size counts the two bytes already there: 256 - 19 - 32 - 1 = 204, so 202 bytes of FF
    // are added. The 00 separator, the 19-byte prefix and the 32-byte hash then bring the block to
    // 256.
    block.resize(256 - kSha256Prefix.size() - hash.size() - 1, 0xFF);
    block.push_back(0x00);
    block.insert(block.end(), kSha256Prefix.begin(), kSha256Prefix.end());
    block.insert(block.end(), hash.begin(), hash.end());
    return block;
}

// GENERAL AUTHENTICATE of slot 9A, extended so that an RSA signature comes back at once.
Bytes sign_command(bool rsa) {
    const Bytes input = rsa ? pkcs1_block(digest()) : digest();
    // The empty 82 element asks the card for the signature, and the 81 element carries the value
    // to sign. Both go inside one 7C template.
    Bytes inner{0x82, 0x00};
    iso7816::append_tlv(inner, 0x81, input);
    Bytes data;
    iso7816::append_tlv(data, 0x7C, inner);
    // The length field is in extended form: 00, then two bytes, high byte first. For EC the data
    // is 38 bytes (00 00 26). For RSA it is 266 bytes (00 01 0A), more than a one-byte length can
    // express.
    Bytes command{0x00,
                  0x87,
                  static_cast<std::uint8_t>(rsa ? 0x07 : 0x11),
                  0x9A,
                  0x00,
                  static_cast<std::uint8_t>(data.size() >> 8),
                  static_cast<std::uint8_t>(data.size())};
    command.insert(command.end(), data.begin(), data.end());
    // The expected length takes two bytes because the data length is extended too. Zero asks for
    // as much as the card has.
    command.insert(command.end(), {0x00, 0x00});
    return command;
}

// The PIN is padded with FF to eight bytes. Its digits must stay the same as kPin, which the
// PKCS#11 path uses to log in to the card.
const Bytes kVerify{0x00, 0x20, 0x00, 0x80, 0x08, '1', '2', '3', '4', '5', '6', 0xFF, 0xFF};

// Only status 9000 counts as success. The size is checked first, since size() - 2 would wrap
// around on a reply shorter than two bytes.
bool succeeded(const Bytes& reply) {
    return reply.size() >= 2 && reply[reply.size() - 2] == 0x90 && reply.back() == 0x00;
}

// Holds one key for the whole run, so key generation stays out of the timings. sign() makes a new
// context for each signature, and that cost is part of the baseline.
class OpensslPath {
public:
    explicit OpensslPath(bool rsa) : rsa_(rsa) {
        // The function is variadic and reads the RSA size as a size_t, so a plain int literal
        // would be the wrong type here.
        key_ = rsa ? EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<std::size_t>(2048))
                   : EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
        if (!key_) fail("no OpenSSL key");
    }
    ~OpensslPath() { EVP_PKEY_free(key_); }
    void sign() {
        EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(key_, nullptr);
        EVP_PKEY_sign_init(context);
        if (rsa_) {
            EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING);
            // With the digest type set, OpenSSL builds the PKCS#1 block itself from the bare
            // 32-byte hash. The card paths get that block ready made from pkcs1_block().
            EVP_PKEY_CTX_set_signature_md(context, EVP_sha256());
        }
        const Bytes hash = digest();
        unsigned char signature[512];
        // Holds the buffer size on the way in and the signature size on the way out: 256 bytes for
        // RSA-2048, and at most 72 for a DER-encoded P-256 signature.
        std::size_t length = sizeof(signature);
        if (EVP_PKEY_sign(context, signature, &length, hash.data(), hash.size()) != 1) fail("OpenSSL signing failed");
        EVP_PKEY_CTX_free(context);
    }

private:
    bool rsa_;
    EVP_PKEY* key_ = nullptr;
};

// Runs the same command bytes as PcscPath, but by a direct call, so the difference between the two
// medians is the cost of the transport.
class CardPath {
public:
    explicit CardPath(bool rsa) : command_(sign_command(rsa)) {
        auto state = piv::new_piv_state();
        auto key = piv::AsymmetricKey::generate(rsa ? piv::KeyAlgorithm::rsa2048 : piv::KeyAlgorithm::ecc_p256);
        if (!state || !key) fail("no in-process card");
        // The key has to be in the slot before the state is moved into the card on the next line.
        // With the policy "once", the single PIN check in this constructor serves all later calls
        // of sign().
        state->keys.insert_or_assign(0x9A, piv::SlotKey{key.value(), piv::PinPolicy::once});
        card_ = std::make_unique<piv::PivCard>(std::move(state).value(), emulator::PersistState{});
        if (!succeeded(card_->transmit(kVerify))) fail("the in-process card refused the PIN");
    }
    void sign() {
        if (!succeeded(card_->transmit(command_))) fail("the in-process card did not sign");
    }

private:
    Bytes command_;
    std::unique_ptr<piv::PivCard> card_;
};

class PcscPath {
public:
    PcscPath(const std::string& reader, bool rsa) : command_(sign_command(rsa)) {
        if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context_) != SCARD_S_SUCCESS) fail("no PC/SC");
        DWORD protocol = 0;
        // Shared mode lets the PKCS#11 module open the same reader while this connection stays
        // open. The protocol asked for has to match the SCARD_PCI_T1 that transmit() passes.
        if (SCardConnect(context_, reader.c_str(), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1, &card_, &protocol) !=
            SCARD_S_SUCCESS) {
            fail("cannot connect to " + reader);
        }
        // SELECT goes first because the PIN check and the signing command are meant for the
        // selected application. Both are sent once here, so sign() times a single exchange.
        const Bytes select{0x00, 0xA4, 0x04, 0x00, 0x05, 0xA0, 0x00, 0x00, 0x03, 0x08};
        if (!succeeded(transmit(select)) || !succeeded(transmit(kVerify))) fail("the card refused SELECT or the PIN");
    }
    ~PcscPath() {
        SCardDisconnect(card_, SCARD_LEAVE_CARD);
        SCardReleaseContext(context_);
    }
    void sign() {
        if (!succeeded(transmit(command_))) fail("the card did not sign through PC/SC");
    }

private:
    // Only a failed exchange ends the run here. A status word that reports an error is returned,
    // and the caller judges it with succeeded().
    Bytes transmit(const Bytes& command) {
        auto reply = benchsupport::transmit(card_, SCARD_PCI_T1, command);
        if (!reply) fail("SCardTransmit failed");
        return std::move(reply).value();
    }

    Bytes command_;
    SCARDCONTEXT context_ = 0;
    SCARDHANDLE card_ = 0;
};

// The constructor does all the one-time work (load, initialise, session, login, key search), so
// that sign() times the signature calls alone. Login comes before the search because private keys
// are visible only to a logged-in user.
class Pkcs11Path {
public:
    explicit Pkcs11Path(bool rsa) : rsa_(rsa) {
        module_ = dlopen(kModule, RTLD_NOW);
        if (!module_) fail(std::string("cannot load ") + kModule);
        auto get_list = reinterpret_cast<CK_C_GetFunctionList>(dlsym(module_, "C_GetFunctionList"));
        if (!get_list || get_list(&p11_) != CKR_OK || p11_->C_Initialize(nullptr) != CKR_OK)
            fail("PKCS#11 does not start");
        CK_SLOT_ID slots[8];
        CK_ULONG count = 8;
        // count goes in as the room in slots and comes back as the number of slots with a token.
        // The first one is used, so the PIV card has to be the first token listed.
        if (p11_->C_GetSlotList(CK_TRUE, slots, &count) != CKR_OK || count == 0) fail("no PKCS#11 token");
        if (p11_->C_OpenSession(slots[0], CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session_) != CKR_OK) {
            fail("no PKCS#11 session");
        }
        // C_Login takes a pointer to non-const characters, hence the copy of the constant.
        std::string pin = kPin;
        if (p11_->C_Login(session_, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(pin.data()), pin.size()) != CKR_OK)
            fail("login refused");
        CK_OBJECT_CLASS type = CKO_PRIVATE_KEY;
        CK_BYTE id = 0x01;
        CK_ATTRIBUTE wanted[] = {{CKA_CLASS, &type, sizeof(type)}, {CKA_ID, &id, sizeof(id)}};
        CK_ULONG found = 0;
        if (p11_->C_FindObjectsInit(session_, wanted, 2) != CKR_OK ||
            p11_->C_FindObjects(session_, &key_, 1, &found) != CKR_OK || found != 1) {
            fail("no private key with ID 01 (slot 9A)");
        }
        // A session holds one search at a time, so it is closed once the handle is known.
        p11_->C_FindObjectsFinal(session_);
    }
    ~Pkcs11Path() {
        p11_->C_Logout(session_);
        p11_->C_CloseSession(session_);
        p11_->C_Finalize(nullptr);
    }
    void sign() {
        // What a client asks: ECDSA over its digest, or RSA PKCS#1 v1.5 with SHA-256 done by
        // the module.
        CK_MECHANISM mechanism{rsa_ ? CKM_SHA256_RSA_PKCS : CKM_ECDSA, nullptr, 0};
        // The 64 bytes are a message that the module hashes first, so for RSA the value signed
        // differs from the digest() of the other paths, while the key size is the same.
        Bytes input = rsa_ ? Bytes(64, 0x33) : digest();
        CK_BYTE signature[512];
        CK_ULONG length = sizeof(signature);
        // A successful C_Sign ends the operation, so each signature needs its own C_SignInit.
        if (p11_->C_SignInit(session_, &mechanism, key_) != CKR_OK ||
            p11_->C_Sign(session_, input.data(), input.size(), signature, &length) != CKR_OK) {
            fail("C_Sign failed");
        }
    }

private:
    bool rsa_;
    void* module_ = nullptr;
    CK_FUNCTION_LIST_PTR p11_ = nullptr;
    CK_SESSION_HANDLE session_ = 0;
    CK_OBJECT_HANDLE key_ = 0;
};

// Counts the lines that hold both a command (" > ") and its reply (" < "). A log that cannot be
// opened counts as 0. The whole file is read on each call, so callers compare two totals.
std::size_t logged_commands(const std::string& log) {
    std::ifstream in(log);
    std::size_t count = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.find(" > ") != std::string::npos && line.find(" < ") != std::string::npos) ++count;
    }
    return count;
}

// The instructions of the last `count` commands cardemu logged: "A4 20 87".
std::string last_instructions(const std::string& log, std::size_t count) {
    std::ifstream in(log);
    std::vector<std::string> instructions;
    for (std::string line; std::getline(in, line);) {
        const auto at = line.find(" > ");
        if (at == std::string::npos || line.find(" < ") == std::string::npos || line.size() < at + 9) continue;
        // In " > 00 A4 04" the class byte starts at offset 3 and the instruction at offset 6,
        // which gives "A4". Shorter lines were skipped above.
        instructions.push_back(line.substr(at + 6, 2));
    }
    std::string text;
    // Starts at the beginning when fewer than count were logged, as the unsigned subtraction would
    // wrap. With 10 logged and a count of 3 it starts at index 7.
    for (std::size_t i = instructions.size() > count ? instructions.size() - count : 0; i < instructions.size(); ++i) {
        text += (text.empty() ? "" : " ") + instructions[i];
    }
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    const Settings settings = parse(argc, argv);
    OpensslPath openssl(settings.rsa);
    CardPath card(settings.rsa);
    PcscPath pcsc(settings.reader, settings.rsa);
    Pkcs11Path pkcs11(settings.rsa);

    // The result is always true because a failing sign() ends the process. The path is captured by
    // reference, so the four objects must outlive the paths vector.
    auto signing = [](auto& path) {
        return [&path] {
            path.sign();
            return true;
        };
    };
    // The order matters: the report below reads the paths by index 0 to 3, and the log hooks are
    // attached to the last one.
    std::vector<benchsupport::TimedPath> paths;
    paths.emplace_back("openssl", signing(openssl));
    paths.emplace_back("card", signing(card));
    paths.emplace_back("pcsc", signing(pcsc));
    paths.emplace_back("pkcs11", signing(pkcs11));
    // The APDUs OpenSC's module sends for the timed signatures, from the driver's log.
    std::size_t pkcs11_commands = 0;
    std::size_t logged_before = 0;
    // The two hooks add only what the log grew by during this path's own turns, so the commands of
    // the pcsc path stay out. Growth from 40 to 100 lines adds 60.
    paths.back().before = [&] { logged_before = logged_commands(settings.log); };
    paths.back().after = [&] { pkcs11_commands += logged_commands(settings.log) - logged_before; };
    // One warm-up each: caches, connections, OpenSC's first reads.
    benchsupport::measure_in_blocks(paths, settings.rounds, 1, kBlocks);
    // The division rounds down, and the report uses the product: 205 rounds give 20 per block and
    // are reported as 200.
    const int per_block = settings.rounds / kBlocks;

    const double baseline = median_of(paths[0].samples);
    std::printf("%s signature, %d rounds per path in %d blocks (median per signature)\n",
                settings.rsa ? "RSA-2048" : "ECC P-256", per_block * kBlocks, kBlocks);
    for (const benchsupport::TimedPath& path : paths) {
        std::printf("  %-8s %9.1f us  x%.2f of openssl\n", path.name.c_str(), median_of(path.samples),
                    median_of(path.samples) / baseline);
    }
    // Each path contains the work of the one before, so the breakdown prints differences of
    // neighbouring medians, which add up to the PKCS#11 median. Medians of 50, 80, 200 and 700 us
    // give 50 + 30 + 120 + 500. Noise can make a small difference negative.
    const double card_us = median_of(paths[1].samples);
    const double pcsc_us = median_of(paths[2].samples);
    const double pkcs11_us = median_of(paths[3].samples);
    const double per_sign = static_cast<double>(pkcs11_commands) / (per_block * kBlocks);
    std::printf("where the time of a PKCS#11 signature goes:\n");
    std::printf("  signing (OpenSSL)                    %9.1f us\n", baseline);
    std::printf("  the card's command handling          %9.1f us\n", card_us - baseline);
    std::printf("  pcscd, driver, framed link, cardemu  %9.1f us  (one exchange)\n", pcsc_us - card_us);
    // Adding 0.5 rounds the average to a whole number of commands, so 2.6 lists the last 3. The
    // log is read before the destructors run, so logout traffic is not in the list.
    std::printf("  OpenSC's module and its %.1f APDUs    %9.1f us  (last: %s)\n", per_sign, pkcs11_us - pcsc_us,
                last_instructions(settings.log, static_cast<std::size_t>(per_sign + 0.5)).c_str());
    return 0;
}
