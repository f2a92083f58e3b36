// Signatures of the OpenPGP card through the whole client path, beside OpenSSL signing the
// same digest in this process, in the same run:
//   card        SCardTransmit(PSO: COMPUTE DIGITAL SIGNATURE) -> pcscd -> libkit_ifd
//               (framed: device) -> cardemu --card openpgp -> OpenSSL in the card
//   openssl     EVP signing of the same input with a key of the same kind, in process
//   round trip  GET CHALLENGE for as many bytes as a signature, by the card's path
// The card's signature should cost the OpenSSL time plus a round trip: both ratios are
// printed. Then key generation on the card (GENERATE ASYMMETRIC KEY PAIR) beside
// `openssl genpkey` and EVP generation in process.
//
// Needs pcscd's fixed socket and the framed link's port: run it through bench/openpgp_sign/run,
// which puts it in private network and mount namespaces.
//   openpgp_sign [--rounds N] [--generations N] [--state-folder DIR|none]
#include "bench/support/pcsc_client.h"
#include "bench/support/quiet_child.h"
#include "bench/support/timed_paths.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <winscard.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using benchsupport::Clock;
using benchsupport::median_of;
using benchsupport::microseconds_since;
using Bytes = std::vector<std::uint8_t>;

constexpr int kBlocks = 10;

using Child = benchsupport::QuietChild;

// Owns the PC/SC context and the card handle, with 0 meaning not held. A failed open leaves
// whatever it did obtain to the destructor.
class CardLink {
public:
    bool open() {
        auto context = benchsupport::establish_context();
        if (!context) return false;
        context_ = *context;
        // The protocol asked for here has to match the SCARD_PCI_T1 that transmit passes.
        card_ = benchsupport::connect_when_present(context_, "Kit OpenPGP", SCARD_PROTOCOL_T1);
        return card_ != 0;
    }
    ~CardLink() {
        // The card goes before the context it was opened in. SCARD_LEAVE_CARD ends the connection
        // without resetting the card.
        if (card_ != 0) SCardDisconnect(card_, SCARD_LEAVE_CARD);
        if (context_ != 0) SCardReleaseContext(context_);
    }

    // The whole reply (data and status word); empty when the transmission failed.
    Bytes transmit(const Bytes& command) {
        return benchsupport::transmit(card_, SCARD_PCI_T1, command).value_or(Bytes{});
    }
    // Only the status word 90 00 counts as success. The size test comes first because a failed
    // transmission gives an empty reply, which must not be indexed.
    bool succeeds(const Bytes& command) {
        const Bytes reply = transmit(command);
        return reply.size() >= 2 && reply[reply.size() - 2] == 0x90 && reply.back() == 0x00;
    }

private:
    SCARDCONTEXT context_ = 0;
    SCARDHANDLE card_ = 0;
};

// Builds an extended command: header, a 00 marker, a two-byte length with the data if there is
// any, then a two-byte expected length. Data {B6, 00} with 47 80 00 becomes 00 47 80 00 00 00 02
// B6 00 00 00; without data the command is seven bytes.
Bytes extended(std::uint8_t ins, std::uint8_t p1, std::uint8_t p2, const Bytes& data) {
    Bytes command{0x00, ins, p1, p2, 0x00};
    if (!data.empty()) {
        command.push_back(static_cast<std::uint8_t>(data.size() >> 8));
        command.push_back(static_cast<std::uint8_t>(data.size()));
        command.insert(command.end(), data.begin(), data.end());
    }
    // An expected length of 00 00 asks for up to 65536 bytes. These stay the last two bytes of the
    // command, and main relies on that when it writes an exact length over them.
    command.push_back(0x00);
    command.push_back(0x00);
    return command;
}

// Builds a short command with no expected length. The class byte is 00 because the vector starts
// zeroed. The length has one byte, so data may be 1 to 255 bytes: {01} with DA 00 C4 becomes 00 DA
// 00 C4 01 01.
Bytes with_data(std::uint8_t ins, std::uint8_t p1, std::uint8_t p2, const Bytes& data) {
    Bytes command(5 + data.size());
    command[1] = ins;
    command[2] = p1;
    command[3] = p2;
    command[4] = static_cast<std::uint8_t>(data.size());
    std::copy(data.begin(), data.end(), command.begin() + 5);
    return command;
}

// One kind of key, described separately for the card, for EVP and for the openssl tool. The
// descriptions must agree, or the timings compare different work. rsa_bits also chooses the
// signing input and the EVP calls.
struct Kind {
    const char* name;
    Bytes attributes;      // C1
    const char* evp_name;  // for OpenSSL's side
    int rsa_bits;          // 0: not RSA
    const char* genpkey;   // openssl genpkey arguments
};

// The caller owns the returned key and releases it with EVP_PKEY_free.
EVP_PKEY* evp_generate(const Kind& kind) {
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_name(nullptr, kind.evp_name, nullptr);
    EVP_PKEY* key = nullptr;
    EVP_PKEY_keygen_init(context);
    // The size can be set only between the init and the generation. Ed25519 keys have a fixed
    // size, so they skip it.
    if (kind.rsa_bits != 0) EVP_PKEY_CTX_set_rsa_keygen_bits(context, kind.rsa_bits);
    EVP_PKEY_generate(context, &key);
    EVP_PKEY_CTX_free(context);
    return key;
}

// What the card signs, signed the card's way: PKCS #1 v1.5 of the DigestInfo, Ed25519 of the message.
std::size_t evp_sign(EVP_PKEY* key, const Kind& kind, const Bytes& input) {
    Bytes signature(1024);
    // Goes in as the buffer's capacity and comes back as the signature's size: 256 for RSA-2048,
    // 64 for Ed25519.
    std::size_t length = signature.size();
    if (kind.rsa_bits != 0) {
        EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
        EVP_PKEY_sign_init(context);
        // No digest is set on the context, so OpenSSL pads the input as it stands and does not
        // hash it; the input must already be a DigestInfo.
        EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING);
        EVP_PKEY_sign(context, signature.data(), &length, input.data(), input.size());
        EVP_PKEY_CTX_free(context);
    } else {
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        // The digest name is null because Ed25519 does its own hashing. It also has no update
        // step, hence the one-shot EVP_DigestSign.
        EVP_DigestSignInit_ex(context, nullptr, nullptr, nullptr, nullptr, key, nullptr);
        EVP_DigestSign(context, signature.data(), &length, input.data(), input.size());
        EVP_MD_CTX_free(context);
    }
    return length;
}

// The second ratio is near 1 when the card adds little beyond the exchange. Card 1000 us, openssl
// 600 and round trip 300 print x1.67 and x1.11.
void report(const char* what, double card, double openssl, double round_trip) {
    std::printf(
        "%-10s card %9.1f us   openssl %9.1f us   round trip %7.1f us   card/openssl x%.2f   "
        "card/(openssl+round trip) x%.2f\n",
        what, card, openssl, round_trip, card / openssl, card / (openssl + round_trip));
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 200;
    int generations = 10;
    std::string state_folder = "/run/openpgp-sign-bench";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (option == "--generations") generations = std::max(1, std::atoi(argv[i + 1]));
        else if (option == "--state-folder") state_folder = argv[i + 1];
        else {
            std::fprintf(stderr, "usage: openpgp_sign [--rounds N] [--generations N] [--state-folder DIR|none]\n");
            return 2;
        }
    }
    // Client calls go to whichever daemon owns this fixed socket, so with another one running the
    // timings would not be of the pcscd started below.
    if (std::filesystem::exists("/run/pcscd/pcscd.comm")) {
        std::fprintf(stderr, "openpgp_sign: a pcscd runs here already; use bench/openpgp_sign/run\n");
        return 1;
    }
    // "none": the card keeps its state in the process only, which leaves the state file's cost out.
    const bool keeps_state = state_folder != "none";
    const std::filesystem::path state = std::filesystem::path(state_folder) / "openpgp.json";
    if (keeps_state) {
        std::filesystem::create_directories(state_folder);
        // Removes the state file of an earlier run before the emulator is given its path, so the
        // card does not start from old keys or settings.
        std::filesystem::remove(state);
    }
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char folder_pattern[] = "/tmp/openpgp-sign-XXXXXX";
    if (::mkdtemp(folder_pattern) == nullptr) return 1;
    const std::filesystem::path folder = folder_pattern;
    // The unnamed stream is closed at the end of this statement, so the file is complete before
    // pcscd starts. The emulator is given no framed port below, so the one it uses by default has
    // to be the 2120 named here.
    std::ofstream(folder / "readers")
        << "FRIENDLYNAME \"Kit OpenPGP\"\nDEVICENAME framed:127.0.0.1:2120\nLIBPATH " KIT_IFD_PATH "\n";

    std::vector<std::string> emulator_command{CARDEMU_PATH, "--card", "openpgp", "--port", "0"};
    if (keeps_state) {
        emulator_command.push_back("--state");
        emulator_command.push_back(state.string());
    }
    // Locals are destroyed in reverse order: the card link disconnects first, then the pcscd
    // object goes, then the emulator's.
    Child emulator(emulator_command);
    Child pcscd({"pcscd", "--foreground", "--config", folder.string()});
    CardLink card;
    if (!card.open()) {
        std::fprintf(stderr, "openpgp_sign: the reader or the card did not come up\n");
        return 1;
    }
    // The order of the three commands below matters: the admin PIN opens the write to C4, and the
    // user PIN is then verified under that new setting. The first refusal skips the rest.
    const Bytes admin_pin{'1', '2', '3', '4', '5', '6', '7', '8'}, user_pin{'1', '2', '3', '4', '5', '6'};
    // One PIN entry for every signature: the benchmark measures signing, not VERIFY.
    if (!card.succeeds(with_data(0x20, 0x00, 0x83, admin_pin)) || !card.succeeds(with_data(0xDA, 0x00, 0xC4, {0x01})) ||
        !card.succeeds(with_data(0x20, 0x00, 0x81, user_pin))) {
        std::fprintf(stderr, "openpgp_sign: the card refused its PINs\n");
        return 1;
    }

    // 51 bytes: a 19-byte prefix, then a 32-byte digest that simply counts from 1 to 32.
    const Bytes digest_info{0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04,
                            0x02, 0x01, 0x05, 0x00, 0x04, 0x20, 1,    2,    3,    4,    5,    6,    7,
                            8,    9,    10,   11,   12,   13,   14,   15,   16,   17,   18,   19,   20,
                            21,   22,   23,   24,   25,   26,   27,   28,   29,   30,   31,   32};
    const Kind kinds[] = {
        {"RSA-2048", {0x01, 0x08, 0x00, 0x00, 0x20, 0x00}, "RSA", 2048, "-algorithm RSA -pkeyopt rsa_keygen_bits:2048"},
        {"Ed25519", {0x16, 0x2B, 0x06, 0x01, 0x04, 0x01, 0xDA, 0x47, 0x0F, 0x01}, "ED25519", 0, "-algorithm ED25519"},
    };
    std::printf("OpenPGP card signatures: %d per path in %d blocks, after one warm-up each; %s%s\n", rounds, kBlocks,
                keeps_state ? "state file in " : "no state file", keeps_state ? state_folder.c_str() : "");
    // Holds the key generation lines back until both kinds are done, so the signature lines print
    // together.
    std::vector<std::function<void()>> generation_reports;
    for (const Kind& kind : kinds) {
        // The attributes go first, because they decide what kind of key the next command generates
        // in the signature slot, B6.
        if (!card.succeeds(with_data(0xDA, 0x00, 0xC1, kind.attributes)) ||
            !card.succeeds(extended(0x47, 0x80, 0x00, {0xB6, 0x00}))) {
            std::fprintf(stderr, "openpgp_sign: no %s key on the card\n", kind.name);
            return 1;
        }
        // RSA signs the whole 51-byte DigestInfo; Ed25519 takes just its last 32 bytes as the
        // message.
        const Bytes input = kind.rsa_bits != 0 ? digest_info : Bytes(digest_info.end() - 32, digest_info.end());
        EVP_PKEY* key = evp_generate(kind);
        const Bytes sign = extended(0x2A, 0x9E, 0x9A, input);
        // This trial signature supplies the size for the challenge below and is also the warm-up
        // of the openssl path.
        const std::size_t signature_size = evp_sign(key, kind, input);
        const Bytes challenge = extended(0x84, 0x00, 0x00, {});
        Bytes challenge_sized = challenge;
        // Writes the signature size over the expected length, so the round trip returns as many
        // bytes as a signature: 256 becomes 01 00, and 64 becomes 00 40.
        challenge_sized[challenge_sized.size() - 2] = static_cast<std::uint8_t>(signature_size >> 8);
        challenge_sized[challenge_sized.size() - 1] = static_cast<std::uint8_t>(signature_size);
        // Checks both card commands before timing and is the warm-up of their two paths.
        if (!card.succeeds(sign) || !card.succeeds(challenge_sized)) {
            std::fprintf(stderr, "openpgp_sign: the card did not sign with its %s key\n", kind.name);
            return 1;
        }
        // The order counts: report takes the medians by index, 0 for the card, 1 for openssl and 2
        // for the round trip. The lambdas capture by reference, so they must not outlive this pass
        // of the loop.
        std::vector<benchsupport::TimedPath> paths;
        paths.emplace_back("card", [&] { return card.succeeds(sign); });
        paths.emplace_back("openssl", [&] {
            evp_sign(key, kind, input);
            return true;
        });
        paths.emplace_back("round trip", [&] { return card.succeeds(challenge_sized); });
        benchsupport::measure_in_blocks(paths, rounds, 0, kBlocks);
        // The openssl path uses this key, so it can be freed only once the measuring is over.
        EVP_PKEY_free(key);
        if (std::any_of(paths.begin(), paths.end(), [](const auto& path) { return path.failed; })) return 1;
        report(kind.name, median_of(paths[0].samples), median_of(paths[1].samples), median_of(paths[2].samples));

        std::vector<double> card_generation, genpkey, evp_generation;
        // The key is discarded, as only the time matters. That time includes starting a shell and
        // the openssl process, which the in-process figure leaves out.
        const std::string genpkey_command =
            std::string("openssl genpkey ") + kind.genpkey + " -out /dev/null 2>/dev/null";
        // The three ways take turns within each pass, so a change in machine load touches all of
        // them. Each pass replaces the card's signature key, whose signatures have been timed by
        // now.
        for (int i = 0; i < generations; ++i) {
            auto start = Clock::now();
            if (!card.succeeds(extended(0x47, 0x80, 0x00, {0xB6, 0x00}))) return 1;
            card_generation.push_back(microseconds_since(start));
            start = Clock::now();
            if (std::system(genpkey_command.c_str()) != 0) return 1;
            genpkey.push_back(microseconds_since(start));
            start = Clock::now();
            EVP_PKEY_free(evp_generate(kind));
            evp_generation.push_back(microseconds_since(start));
        }
        // Captures by value, because the sample vectors end with this pass of the loop and the
        // lambda runs after it.
        generation_reports.push_back([=] {
            std::printf(
                "%-10s key generation (median of %d): card %9.0f us   openssl genpkey %9.0f us   "
                "EVP in process %9.0f us\n",
                kind.name, generations, median_of(card_generation), median_of(genpkey), median_of(evp_generation));
        });
    }
    for (const auto& print : generation_reports) print();
    std::filesystem::remove_all(folder);
    return 0;
}
