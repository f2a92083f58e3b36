// The PIV card as real applications use it: cardemu --card piv on its framed link, the
// kit's driver in a real pcscd (framed: device, T=1), and yubico-piv-tool, OpenSC's
// PKCS#11 module (pkcs11-tool, pkcs15-tool), ssh-keygen and ssh-agent on top. The whole
// executable runs inside tests/pcsc/in_private_pcsc (a pcscd and fixed ports of its own).

#include "tests/pcsc/pcscd_harness.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::find_program;
using testsupport::PcscContext;
using testsupport::Pcscd;

// The one name ties three places together: the reader entry given to pcscd, the -r choice of
// yubico-piv-tool and the slot list expected from pkcs11-tool.
constexpr const char* kFriendlyName = "Smartcard Kit PIV";
// An absolute path in the x86_64 multiarch directory, so the tests that load the module need it at
// exactly this place. pkcs11-tool, ssh-keygen and ssh-add all get this same path.
constexpr const char* kPkcs11Module = "/usr/lib/x86_64-linux-gnu/opensc-pkcs11.so";
constexpr auto kToolBound = 120s;
// PC/SC reports a reader under a name derived from the friendly one, so waiting on the reader's
// state takes this form and not kFriendlyName.
const std::string kReader = testsupport::pcsc_reader_name(kFriendlyName);

// The status stays -1 when the program was not found or did not end in time. A test that expects a
// non-zero status would accept that too, but run() has by then recorded a failure of its own.
struct Ran {
    int status = -1;
    std::string output;
};

// Runs a program to its end (input on its standard input); everything it printed.
Ran run(std::vector<std::string> arguments, const std::string& input = {}, std::vector<std::string> environment = {},
        const std::filesystem::path& folder = {}) {
    // An argument that starts with a slash is taken as the program's path; other names are looked
    // up first. The list must hold at least one non-empty string, since its first character is
    // read unchecked.
    const std::string program = arguments[0].front() == '/' ? arguments[0] : find_program(arguments[0]);
    if (program.empty()) {
        ADD_FAILURE() << arguments[0] << " is not installed";
        return {};
    }
    arguments[0] = program;
    testsupport::ProcessOptions options;
    // The arguments are moved away here, so the failure message below takes the program's name
    // from options.argv.
    options.argv = std::move(arguments);
    options.extra_env = std::move(environment);
    options.working_dir = folder.string();
    ChildProcess process(options);
    if (!input.empty()) process.write_stdin(input);
    // Closing the pipe even when there was no input gives the program an end of file, so one that
    // reads its standard input to the end, as ssh-keygen -Y verify does with the message, can
    // finish.
    process.close_stdin();
    auto status = process.wait_exit(kToolBound);
    EXPECT_TRUE(status.has_value()) << options.argv[0] << " did not end: " << process.output();
    return {status.value_or(-1), process.output()};
}

// A file that cannot be opened yields an empty string and no error, so the comparison made by the
// caller is what fails.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// GoogleTest builds a new fixture for each test, so each has its own folder, state file, card
// process and pcscd, and a PIN changed or blocked in one test does not reach the next. The link's
// port is fixed, so two of these tests cannot run at the same time.
class PivClients : public ::testing::Test {
protected:
    // Each step waits for the one before: the card must listen before pcscd's driver connects to
    // it, and pcscd must be up before a context can be made. GoogleTest runs TearDown even after a
    // fatal failure here, and TearDown uses card_ without a check, so card_ is created ahead of
    // the first assertion.
    void SetUp() override {
        card_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{CARDEMU_PATH, "--card", "piv", "--state", state_.string()});
        ASSERT_TRUE(card_->wait_for_output("card ready on", 20s)) << card_->output();
        // The port appears here and in the reader entry below; the two must stay equal for the
        // driver to reach the card.
        ASSERT_TRUE(contains(card_->output(), "framed link on 127.0.0.1:2120")) << card_->output();
        pcscd_ = std::make_unique<Pcscd>(
            std::vector<testsupport::ReaderEntry>{{kFriendlyName, "framed:127.0.0.1:2120", KIT_IFD_PATH}});
        ASSERT_TRUE(pcscd_->ready()) << pcscd_->output();
        context_ = std::make_unique<PcscContext>();
        // A running pcscd has not necessarily seen the card yet, so the test body starts only once
        // the reader reports it present.
        ASSERT_TRUE(context_->wait_for_state(kReader, SCARD_STATE_PRESENT, 20s));
    }
    // Takes things down in the reverse order of SetUp: the client context, then pcscd, then the
    // card they talk to. Resetting a pointer that SetUp never filled does nothing.
    void TearDown() override {
        context_.reset();
        pcscd_.reset();
        card_->send_signal(SIGTERM);
        EXPECT_TRUE(card_->wait_exit(20s)) << card_->output();
    }

    // Each call is a new process with its own connection to the card, so a PIN verified in one
    // call cannot be relied on in the next. Actions that need the PIN are therefore passed
    // together, verify-pin first, as several -a options.
    Ran piv_tool(std::vector<std::string> arguments, const std::string& input = {}) {
        arguments.insert(arguments.begin(), {"yubico-piv-tool", "-r", kFriendlyName});
        return run(std::move(arguments), input, {}, folder_.path());
    }
    std::filesystem::path file(const std::string& name) const { return folder_.path() / name; }

    // A key pair made on the card in the slot and a certificate for it from a CA of the
    // test's own, imported into the slot. The certificate's file name is returned.
    std::string provision(const std::string& slot, const std::string& algorithm) {
        // The slot is part of both file names, so a test that provisions 9a and then 9c keeps both
        // certificates for later use.
        const std::string public_key = file("public-" + slot + ".pem").string();
        const std::string certificate = file("certificate-" + slot + ".pem").string();
        Ran generated = piv_tool({"-a", "generate", "-s", slot, "-A", algorithm, "-o", public_key});
        // provision returns a string, and GoogleTest's ASSERT macros only work in functions
        // returning void, so failures here are recorded and the function goes on.
        EXPECT_EQ(generated.status, 0) << generated.output;
        issue_certificate(public_key, certificate, "/CN=kit piv " + slot);
        Ran imported = piv_tool({"-a", "import-certificate", "-s", slot, "-i", certificate});
        EXPECT_EQ(imported.status, 0) << imported.output;
        return certificate;
    }

    // Works from the public key alone, as the private key stays in the card. A failed ASSERT
    // leaves only this function; the caller continues and meets the missing certificate in its
    // next step.
    void issue_certificate(const std::string& public_key, const std::string& certificate, const std::string& subject) {
        const std::string ca_key = file("ca.key").string();
        const std::string ca = file("ca.pem").string();
        // The CA is made on the first call and reused after that, so when a test provisions two
        // slots both certificates have the same issuer.
        if (!std::filesystem::exists(ca)) {
            Ran made = run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                            "-keyout", ca_key, "-out", ca, "-subj", "/CN=kit test CA", "-days", "30"});
            ASSERT_EQ(made.status, 0) << made.output;
        }
        // The request only carries the subject: the certificate gets the card's public key.
        const std::string request = file("request.csr").string();
        Ran requested = run({"openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                             "-keyout", file("throwaway.key").string(), "-out", request, "-subj", subject});
        ASSERT_EQ(requested.status, 0) << requested.output;
        // -force_pubkey puts the given key in place of the request's throwaway one, while the
        // subject, for example /CN=kit piv 9a, is kept from the request.
        Ran issued = run({"openssl", "x509", "-req", "-in", request, "-force_pubkey", public_key, "-CA", ca, "-CAkey",
                          ca_key, "-CAcreateserial", "-days", "30", "-out", certificate});
        ASSERT_EQ(issued.status, 0) << issued.output;
    }

    // Declared first because state_ is built from its path, and members are destroyed in reverse
    // order, so the folder outlives the processes that use files in it.
    testsupport::TemporaryFolder folder_{"piv-clients"};
    std::filesystem::path state_ = folder_.path() / "piv-state.json";
    std::unique_ptr<ChildProcess> card_;
    std::unique_ptr<Pcscd> pcscd_;
    std::unique_ptr<PcscContext> context_;  // after pcscd is up
};

TEST_F(PivClients, YubicoPivToolReadsTheStatusAndTheStateFileKeepsItsSecretsPrivate) {
    Ran status = piv_tool({"-a", "status"});
    ASSERT_EQ(status.status, 0) << status.output;
    EXPECT_TRUE(contains(status.output, "Version:\t5.0.0")) << status.output;
    EXPECT_TRUE(contains(status.output, "CHUID:\t3019d4e739da739ced39ce739d83")) << status.output;
    EXPECT_TRUE(contains(status.output, "CCC:\tf015a000000116")) << status.output;
    EXPECT_TRUE(contains(status.output, "PIN tries left:\t3")) << status.output;

    // The serial it prints is the one the state file keeps.
    const std::string state = read_file(state_);
    const auto at = status.output.find("Serial Number:\t");
    ASSERT_NE(at, std::string::npos);
    // The label with its colon and tab is 15 characters long. With the label at 20 and the line's
    // end at 43, the serial starts at 35 and has 43 - 20 - 15 = 8 characters.
    const std::string serial = status.output.substr(at + 15, status.output.find('\n', at) - at - 15);
    // Both spacings after the colon are accepted, so the check does not depend on how the JSON is
    // laid out.
    EXPECT_TRUE(contains(state, "\"serial\": " + serial) || contains(state, "\"serial\":" + serial)) << state;
    struct stat facts {};
    ASSERT_EQ(::stat(state_.c_str(), &facts), 0);
    // The mask drops the file type bits and leaves the permissions, which must be read and write
    // for the owner and nothing for group or others.
    EXPECT_EQ(facts.st_mode & 0777, 0600u);
}

// The steps build on each other through the card's retry counter: it stands at 3 after the change,
// the old PIN takes it to 2, and the two tries with 000000 take it to 1 and then 0. Adding or
// removing a verification shifts the later expectations.
TEST_F(PivClients, YubicoPivToolVerifiesChangesBlocksAndUnblocksThePin) {
    EXPECT_EQ(piv_tool({"-a", "verify-pin", "-P", "123456"}).status, 0);
    Ran changed = piv_tool({"-a", "change-pin", "-P", "123456", "-N", "24681357"});
    EXPECT_EQ(changed.status, 0) << changed.output;
    Ran wrong = piv_tool({"-a", "verify-pin", "-P", "123456"});
    EXPECT_NE(wrong.status, 0);
    EXPECT_TRUE(contains(wrong.output, "2 tries left")) << wrong.output;
    // Only the effect on the counter matters here, so the result is dropped.
    piv_tool({"-a", "verify-pin", "-P", "000000"});
    Ran blocked = piv_tool({"-a", "verify-pin", "-P", "000000"});
    EXPECT_TRUE(contains(blocked.output, "blocked")) << blocked.output;
    Ran still = piv_tool({"-a", "verify-pin", "-P", "24681357"});
    EXPECT_NE(still.status, 0) << "a blocked PIN refuses the right value too";
    EXPECT_TRUE(contains(piv_tool({"-a", "status"}).output, "PIN tries left:\t0"));

    // For this action -P carries the PUK, not the PIN, and -N the new PIN.
    Ran unblocked = piv_tool({"-a", "unblock-pin", "-P", "12345678", "-N", "11223344"});
    EXPECT_EQ(unblocked.status, 0) << unblocked.output;
    Ran verified = piv_tool({"-a", "verify-pin", "-P", "11223344"});
    EXPECT_EQ(verified.status, 0) << verified.output;
    // The card process is still running at this point, so this also shows that a change is written
    // to the state file at once and not just at shutdown.
    EXPECT_TRUE(contains(read_file(state_), "\"value\": \"11223344\""));
}

TEST_F(PivClients, YubicoPivToolGeneratesAKeyImportsItsCertificateAndTheCardSigns) {
    const std::string public_key = file("public-9a.pem").string();
    Ran generated = piv_tool({"-a", "generate", "-s", "9a", "-A", "ECCP256", "-o", public_key});
    ASSERT_EQ(generated.status, 0) << generated.output;
    EXPECT_TRUE(contains(read_file(public_key), "BEGIN PUBLIC KEY"));

    // Debian's yubico-piv-tool 2.2.0 signs certificates through hooks in the public key that
    // OpenSSL 3 no longer calls, so its selfsign fails before any command reaches the card;
    // a fixed client gets a certificate the card signed.
    const std::string self_signed = file("self-signed.pem").string();
    Ran selfsigned = piv_tool({"-a", "verify-pin", "-P", "123456", "-a", "selfsign-certificate", "-s", "9a", "-A",
                               "ECCP256", "-S", "/CN=kit self-signed/", "-i", public_key, "-o", self_signed});
    if (selfsigned.status == 0) {
        // A self-signed certificate is its own issuer, so it serves as the CA file as well.
        Ran checked = run({"openssl", "verify", "-CAfile", self_signed, self_signed});
        EXPECT_EQ(checked.status, 0) << checked.output;
    } else {
        EXPECT_TRUE(contains(selfsigned.output, "Failed signing certificate")) << selfsigned.output;
        std::cout << "[ NOTE     ] this yubico-piv-tool cannot selfsign with OpenSSL 3; the card signs through "
                     "test-signature\n";
    }

    // From here both paths are the same: the certificate comes from the card's own signature or
    // from the test's CA, and in either case holds the key generated in slot 9a.
    const std::string certificate = selfsigned.status == 0 ? self_signed : file("certificate-9a.pem").string();
    if (selfsigned.status != 0) issue_certificate(public_key, certificate, "/CN=kit piv 9a");
    Ran imported = piv_tool({"-a", "import-certificate", "-s", "9a", "-i", certificate});
    ASSERT_EQ(imported.status, 0) << imported.output;
    Ran status = piv_tool({"-a", "status"});
    EXPECT_TRUE(contains(status.output, "Slot 9a:\t\n\tAlgorithm:\tECCP256")) << status.output;
    Ran read_back = piv_tool({"-a", "read-certificate", "-s", "9a"});
    // Text may precede the PEM block in the tool's output, so the comparison starts at the BEGIN
    // line. This is an ASSERT because substr would throw if the marker were absent.
    ASSERT_NE(read_back.output.find("-----BEGIN"), std::string::npos) << read_back.output;
    EXPECT_EQ(read_back.output.substr(read_back.output.find("-----BEGIN")), read_file(certificate));

    // The card signs random data, which the tool checks against the certificate.
    Ran tested = piv_tool({"-a", "verify-pin", "-P", "123456", "-a", "test-signature", "-s", "9a", "-i", certificate});
    EXPECT_TRUE(contains(tested.output, "Successful ECDSA verification")) << tested.output;
}

TEST_F(PivClients, YubicoPivToolAgreesOnASecretWithTheKeyManagementKey) {
    const std::string certificate = provision("9d", "ECCP384");
    // For an elliptic curve key the decipher test is a key exchange, not a decryption, which is
    // why the expected text speaks of ECDH.
    Ran tested = piv_tool({"-a", "verify-pin", "-P", "123456", "-a", "test-decipher", "-s", "9d", "-i", certificate});
    EXPECT_TRUE(contains(tested.output, "Successfully performed ECDH exchange with card")) << tested.output;
    const std::string rsa_certificate = provision("9c", "RSA2048");
    Ran rsa = piv_tool({"-a", "verify-pin", "-P", "123456", "-a", "test-signature", "-s", "9c", "-i", rsa_certificate});
    EXPECT_TRUE(contains(rsa.output, "Successful RSA verification")) << rsa.output;
}

TEST_F(PivClients, Pkcs11ToolListsTheTokenAndItsSignaturesVerifyWithOpenssl) {
    // Both slots are filled before the module is first loaded, since the lists below are expected
    // to show their certificates.
    const std::string ec_certificate = provision("9a", "ECCP256");
    const std::string rsa_certificate = provision("9c", "RSA2048");

    Ran slots = run({"pkcs11-tool", "--module", kPkcs11Module, "-L"});
    ASSERT_EQ(slots.status, 0) << slots.output;
    EXPECT_TRUE(contains(slots.output, kFriendlyName)) << slots.output;
    EXPECT_TRUE(contains(slots.output, "token label")) << slots.output;

    Ran objects = run({"pkcs11-tool", "--module", kPkcs11Module, "-O"});
    ASSERT_EQ(objects.status, 0) << objects.output;
    EXPECT_TRUE(contains(objects.output, "Certificate for PIV Authentication")) << objects.output;
    EXPECT_TRUE(contains(objects.output, "Certificate for Digital Signature")) << objects.output;
    EXPECT_TRUE(contains(objects.output, "RSA 2048 bits")) << objects.output;

    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before pkcs11-tool reads it.
    std::ofstream(file("data.txt")) << "a message signed through PKCS#11\n";
    struct Case {
        const char* id;
        const char* mechanism;
        std::vector<std::string> format;
        std::string certificate;
    };
    // Object 01 belongs to slot 9a and 02 to slot 9c. PKCS#11 returns an ECDSA signature as the
    // bare r and s, 64 bytes for P-256, while openssl dgst expects them DER-encoded, hence the
    // extra format option. An RSA signature has the same form in both.
    const Case cases[] = {
        {"01", "ECDSA-SHA256", {"--signature-format", "openssl"}, ec_certificate},
        {"02", "SHA256-RSA-PKCS", {}, rsa_certificate},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.mechanism);
        std::vector<std::string> arguments{"pkcs11-tool",
                                           "--module",
                                           kPkcs11Module,
                                           "--login",
                                           "--pin",
                                           "123456",
                                           "--sign",
                                           "--id",
                                           each.id,
                                           "-m",
                                           each.mechanism,
                                           "-i",
                                           file("data.txt").string(),
                                           "-o",
                                           file("data.sig").string()};
        arguments.insert(arguments.end(), each.format.begin(), each.format.end());
        Ran signed_data = run(arguments);
        ASSERT_EQ(signed_data.status, 0) << signed_data.output;
        // verify.pem and data.sig are overwritten in the second round, so each signature has to be
        // verified before the next one is made.
        const std::string public_key = file("verify.pem").string();
        ASSERT_EQ(run({"openssl", "x509", "-in", each.certificate, "-pubkey", "-noout", "-out", public_key}).status, 0);
        Ran verified = run({"openssl", "dgst", "-sha256", "-verify", public_key, "-signature",
                            file("data.sig").string(), file("data.txt").string()});
        EXPECT_TRUE(contains(verified.output, "Verified OK")) << verified.output;
    }

    Ran dump = run({"pkcs15-tool", "--dump"});
    ASSERT_EQ(dump.status, 0) << dump.output;
    EXPECT_TRUE(contains(dump.output, "Manufacturer ID: piv_II")) << dump.output;
    EXPECT_TRUE(contains(dump.output, "Private EC Key [PIV AUTH key]")) << dump.output;
    // The key reference is the slot number in decimal: 0x9C is 9 * 16 + 12 = 156.
    EXPECT_TRUE(contains(dump.output, "Key ref        : 156 (0x9C)")) << dump.output;
    EXPECT_TRUE(contains(dump.output, "X.509 Certificate [Certificate for Digital Signature]")) << dump.output;
}

TEST_F(PivClients, SshKeygenPrintsTheSlotKeyAndSignsThroughTheAgent) {
    const std::string certificate = provision("9a", "ECCP256");
    Ran listed = run({"ssh-keygen", "-D", kPkcs11Module});
    ASSERT_EQ(listed.status, 0) << listed.output;
    // The key ssh prints is the certificate's.
    const std::string public_pem = file("9a.pem").string();
    ASSERT_EQ(run({"openssl", "x509", "-in", certificate, "-pubkey", "-noout", "-out", public_pem}).status, 0);
    // In ssh-keygen the PKCS8 format means a PEM public key as openssl x509 -pubkey writes it; the
    // result is a line in OpenSSH's own form.
    Ran converted = run({"ssh-keygen", "-i", "-m", "PKCS8", "-f", public_pem});
    ASSERT_EQ(converted.status, 0) << converted.output;
    const std::string ssh_key = converted.output.substr(0, converted.output.find('\n'));
    ASSERT_TRUE(contains(listed.output, ssh_key)) << listed.output << "\nexpected " << ssh_key;
    // There is no private key file beside this one. Given a public key with -f, ssh-keygen -Y sign
    // looks for the matching private key in the agent.
    std::ofstream(file("id_piv.pub")) << ssh_key << " PIV AUTH pubkey\n";

    // ssh-agent holds the card's key; ssh-keygen -Y signs through it and verifies.
    const std::string agent_socket = file("agent.sock").string();
    // -D keeps the agent in the foreground, so the child process is the agent itself and the
    // signal at the end reaches it; -a fixes the socket path that the environment below names.
    ChildProcess agent(std::vector<std::string>{find_program("ssh-agent"), "-D", "-a", agent_socket});
    // Polls for the socket for up to 200 * 50 ms = 10 s, as the agent can only be contacted once
    // it exists.
    for (int i = 0; i < 200 && !std::filesystem::exists(agent_socket); ++i) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(std::filesystem::exists(agent_socket)) << agent.output();
    const std::string askpass = file("askpass").string();
    std::ofstream(askpass) << "#!/bin/sh\necho 123456\n";
    // A newly written file is not executable, and the script has to be run as a program.
    std::filesystem::permissions(askpass, std::filesystem::perms::owner_all);
    // ssh-add has no terminal to ask on. SSH_ASKPASS_REQUIRE=force makes it take the PIN from the
    // script's output instead.
    const std::vector<std::string> environment{"SSH_AUTH_SOCK=" + agent_socket, "SSH_ASKPASS=" + askpass,
                                               "SSH_ASKPASS_REQUIRE=force", "DISPLAY=:0"};
    Ran added = run({"ssh-add", "-s", kPkcs11Module}, {}, environment);
    ASSERT_EQ(added.status, 0) << added.output;

    std::ofstream(file("message.txt")) << "a message for the card to sign\n";
    Ran signed_message =
        run({"ssh-keygen", "-Y", "sign", "-f", file("id_piv.pub").string(), "-n", "file", file("message.txt").string()},
            {}, environment);
    ASSERT_EQ(signed_message.status, 0) << signed_message.output;
    // The name before the key must equal the one passed with -I below, and the namespace given
    // with -n, here file, must be the same for signing and verifying.
    std::ofstream(file("allowed_signers")) << "kit@example " << ssh_key << "\n";
    Ran verified = run({"ssh-keygen", "-Y", "verify", "-f", file("allowed_signers").string(), "-I", "kit@example", "-n",
                        "file", "-s", file("message.txt.sig").string()},
                       read_file(file("message.txt")), environment);
    EXPECT_EQ(verified.status, 0) << verified.output;
    EXPECT_TRUE(contains(verified.output, "Good \"file\" signature for kit@example")) << verified.output;
    // The agent has the PKCS#11 module loaded and uses the card through pcscd, so it is ended
    // before TearDown stops both.
    agent.send_signal(SIGTERM);
    agent.wait_exit(10s);
}

}  // namespace
