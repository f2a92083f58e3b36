// openssl asn1parse as an oracle: DER that openssl writes (a certificate, an RSA key, and a
// structure with every tag class, long tags and long lengths) must read into the elements
// asn1parse lists, with the same offsets, depths, header lengths, lengths and tags.

#include "iso7816/ber_tlv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// Gives the standard output of a shell command, or an empty string when the pipe can't be opened.
// Exit statuses are dropped, so the tests judge a command by its output or by the file it leaves.
std::string run(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string output;
    if (!pipe) return output;
    std::array<char, 4096> chunk{};
    while (std::fgets(chunk.data(), chunk.size(), pipe.get()) != nullptr) output += chunk.data();
    return output;
}

// "offset depth header length cons|prim class number" of each element; class and number
// only where asn1parse names them in a way this test reads.
std::vector<std::string> oracle(const std::string& der_file) {
    // A type name not listed here leaves the class and number off the line, and kit then leaves
    // them off as well.
    const std::map<std::string, int> kUniversal{{"BOOLEAN", 1},          {"INTEGER", 2},   {"BIT STRING", 3},
                                                {"OCTET STRING", 4},     {"NULL", 5},      {"OBJECT", 6},
                                                {"UTF8STRING", 12},      {"SEQUENCE", 16}, {"SET", 17},
                                                {"PRINTABLESTRING", 19}, {"UTCTIME", 23},  {"GENERALIZEDTIME", 24}};
    const std::map<std::string, std::string> kClass{{"cont", "context"}, {"appl", "application"}, {"priv", "private"}};
    // A row such as "4:d=1 hl=2 l=   1 prim: INTEGER           :05" becomes "4 1 2 1 prim
    // universal 2". The name is matched lazily, so the padding before the colon stays out of it.
    const std::regex line(R"(^\s*(\d+):d=(\d+)\s+hl=(\d+) l=\s*(\d+) (cons|prim): ([^:]*?)\s*(:.*)?$)");
    const std::regex tagged(R"((cont|appl|priv) \[ (\d+) \])");
    std::vector<std::string> elements;
    std::istringstream text(run("openssl asn1parse -inform DER -in '" + der_file + "'"));
    for (std::string row; std::getline(text, row);) {
        std::smatch m;
        // Rows of any other shape are not elements and are skipped.
        if (!std::regex_match(row, m, line)) continue;
        std::string element = m[1].str() + " " + m[2].str() + " " + m[3].str() + " " + m[4].str() + " " + m[5].str();
        std::smatch t;
        const std::string name = m[6].str();
        if (std::regex_match(name, t, tagged)) {
            element += " " + kClass.at(t[1].str()) + " " + t[2].str();
        } else if (kUniversal.count(name) != 0) {
            element += " universal " + std::to_string(kUniversal.at(name));
        }
        elements.push_back(element);
    }
    return elements;
}

// Writes the parsed elements in the oracle's format. The argument like is the oracle's own list,
// used only to decide for each index whether the tag is written too; the values come from the
// parser alone.
std::vector<std::string> kit(const std::vector<std::uint8_t>& der, const std::vector<std::string>& like) {
    auto parsed = iso7816::parse_ber_tlv(der);
    EXPECT_TRUE(parsed.ok()) << parsed.failure().message();
    std::vector<std::string> elements;
    if (!parsed) return elements;
    // Indexed by the numeric value of the tag class, so the order here must follow that
    // enumeration.
    const char* const kClassNames[] = {"universal", "application", "context", "private"};
    for (std::size_t i = 0; i < parsed->size(); ++i) {
        const iso7816::TlvElement& e = parsed.value()[i];
        std::string element = std::to_string(e.offset) + " " + std::to_string(e.depth) + " " +
                              std::to_string(e.header_length) + " " + std::to_string(e.value.size()) + " " +
                              (e.constructed() ? "cons" : "prim");
        // Only where the oracle's line names the tag too.
        const bool named = i < like.size() && std::count(like[i].begin(), like[i].end(), ' ') > 4;
        // Five fields are joined by four spaces, so more than four means that the oracle's line
        // also has a class and a number. Elements beyond the end of like get no tag, and the
        // differing list sizes still fail the comparison.
        if (named)
            element +=
                std::string(" ") + kClassNames[static_cast<int>(e.tag_class())] + " " + std::to_string(e.tag_number());
        elements.push_back(element);
    }
    return elements;
}

class DerOracle : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip here keeps the test body from running, but TearDown still runs, with folder_
        // empty.
        if (run("command -v openssl").empty()) GTEST_SKIP() << "openssl is not installed";
        // The process id keeps test processes that run at the same time out of each other's files.
        folder_ = ::testing::TempDir() + "iso7816_der_" + std::to_string(::getpid());
        run("mkdir -p '" + folder_ + "'");
    }
    void TearDown() override {
        // An empty folder_ means that SetUp skipped before making anything to remove.
        if (!folder_.empty()) run("rm -rf '" + folder_ + "'");
    }

    // The make command runs inside folder_ and must write its result there as name.der. The helper
    // returns void because the ASSERT macros leave it with a plain return.
    void expect_same_reading(const std::string& name, const std::string& make) {
        const std::string file = folder_ + "/" + name + ".der";
        run("cd '" + folder_ + "' && " + make + " >/dev/null 2>&1");
        std::ifstream in(file, std::ios::binary);
        // The extra parentheses around the first iterator keep this from being read as a function
        // declaration.
        const std::vector<std::uint8_t> der((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_FALSE(der.empty()) << name << ": openssl wrote nothing";
        const auto expected = oracle(file);
        // Without this check, two empty lists would compare equal and the test would pass with
        // nothing read.
        ASSERT_FALSE(expected.empty()) << name;
        EXPECT_EQ(kit(der, expected), expected) << name;
    }

    std::string folder_;
};

TEST_F(DerOracle, ACertificateReadsAsAsn1parseReadsIt) {
    // The private key is also written to the test's folder, so TearDown removes it along with the
    // certificate.
    expect_same_reading("cert",
                        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
                        "-keyout key.pem -subj /CN=kit -days 1 -outform DER -out cert.der");
}

TEST_F(DerOracle, AnRsaKeyWithLongLengthsReadsAsAsn1parseReadsIt) {
    // A 1024-bit modulus takes 129 bytes with its leading zero, too many for a one-byte length,
    // and the whole structure needs two length bytes after 82.
    expect_same_reading("rsa",
                        "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -outform DER -out rsa.der");
}

TEST_F(DerOracle, EveryTagClassAndLongTagsReadAsAsn1parseReadsThem) {
    const std::string config = folder_ + "/tagged.cnf";
    // The temporary stream is destroyed at the end of the statement, which flushes the file before
    // openssl reads it. A number without a letter is context class, A is application and P is
    // private. Numbers from 31 up need further tag bytes: 31 and 100 take one, and 20000, being
    // above 16383, takes three, which makes a tag of four bytes.
    std::ofstream(config) << "asn1=SEQUENCE:top\n"
                             "[top]\n"
                             "a=EXPLICIT:0,INTEGER:5\n"
                             "b=IMPLICIT:100,OCTETSTRING:hello\n"
                             "c=EXPLICIT:3A,SEQUENCE:inner\n"
                             "d=IMPLICIT:31P,UTF8String:x\n"
                             "e=EXPLICIT:20000A,SET:inner\n"
                             "[inner]\n"
                             "x=BOOLEAN:TRUE\n"
                             "y=SEQUENCE:deeper\n"
                             "[deeper]\n"
                             "z=INTEGER:0x0102030405060708090A\n"
                             "n=NULL\n";
    expect_same_reading("tagged", "openssl asn1parse -genconf tagged.cnf -out tagged.der -noout");
}

}  // namespace
