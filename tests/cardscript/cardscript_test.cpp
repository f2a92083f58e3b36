#include "cardscript/junit_report.h"
#include "cardscript/options.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

struct EscapeCase {
    std::string text;
    std::string escaped;
};

TEST(XmlEscaped, EntitiesForMarkupAndAReplacementForWhatXmlCannotHold) {
    const std::string replacement = "\xEF\xBF\xBD";
    // The NUL case gives its length, 9, because a plain literal would end at the NUL. Malformed
    // UTF-8 yields one replacement per byte: the overlong pair gives two and the three-byte
    // surrogate three.
    const EscapeCase cases[] = {
        {"a&b <c> \"d\" 'e'", "a&amp;b &lt;c&gt; &quot;d&quot; &apos;e&apos;"},
        {"tab\tline\ncr\r", "tab&#9;line&#10;cr&#13;"},
        {std::string("nul\0bell\x07", 9), "nul" + replacement + "bell" + replacement},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x92\xB3", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x92\xB3"},  // valid UTF-8 kept
        {"\xC3", replacement},                                                                       // cut short
        {"\xC0\xAF", replacement + replacement},                                                     // overlong
        {"\xED\xA0\x80", replacement + replacement + replacement},                                   // a surrogate
        {"\xFF", replacement},
    };
    for (const auto& c : cases) EXPECT_EQ(cardscript::xml_escaped(c.text), c.escaped) << c.text;
}

struct EndpointCase {
    const char* text;
    std::optional<std::string> endpoint;
};

TEST(Options, EndpointsAndTheirErrors) {
    const EndpointCase cases[] = {
        {"127.0.0.1:2020", "127.0.0.1:2020"},
        {"localhost:8080", "127.0.0.1:8080"},
        {"10.1.2.3:1", "10.1.2.3:1"},
        {"127.0.0.1", std::nullopt},
        {"127.0.0.1:0", std::nullopt},
        {"127.0.0.1:65536", std::nullopt},
        {"1.2.3:80", std::nullopt},
        {"1.2.3.4.5:80", std::nullopt},
        {"256.0.0.1:80", std::nullopt},
        {"a.b.c.d:80", std::nullopt},
        {":80", std::nullopt},
        {"1..2.3:80", std::nullopt},
    };
    for (const auto& c : cases) {
        // A parsed endpoint is turned back into text for comparing, which is why localhost is
        // expected as 127.0.0.1. Ports 0 and 65536 lie just outside the accepted range.
        auto endpoint = cardscript::parse_endpoint(c.text);
        EXPECT_EQ(endpoint ? std::optional(platform::to_string(*endpoint)) : std::nullopt, c.endpoint) << c.text;
    }
}

TEST(Options, ReadsTheCommandLine) {
    auto parsed = cardscript::parse_options(
        {"--reader", "127.0.0.1:8080", "--wait", "0.25", "--junit", "r.xml", "a.txt", "b.txt"});
    ASSERT_TRUE(parsed) << parsed.failure().message();
    EXPECT_EQ(parsed->route, cardscript::Route::Reader);
    EXPECT_EQ(parsed->wait, std::chrono::milliseconds(250));
    EXPECT_EQ(parsed->junit_file, "r.xml");
    EXPECT_EQ(parsed->scripts, (std::vector<std::string>{"a.txt", "b.txt"}));

    const std::vector<std::vector<std::string_view>> refused = {
        {},
        {"--wait", "-1", "a.txt"},
        {"--wait", "nan", "a.txt"},
        {"--wait"},
        {"--emulator", "x", "a.txt"},
        {"--emulator", "127.0.0.1:1", "--reader", "127.0.0.1:2", "a.txt"},
        {"--loud", "a.txt"},  // an unknown option
    };
    for (const auto& arguments : refused) EXPECT_FALSE(cardscript::parse_options(arguments)) << arguments.size();
    EXPECT_TRUE(cardscript::parse_options({"a.txt", "--help", "--bogus"})->help);
    // Asked for anywhere, -h is help and --version the version, never a script or a value.
    EXPECT_TRUE(cardscript::parse_options({"-h"})->help);
    EXPECT_TRUE(cardscript::parse_options({"--junit", "-h", "a.txt"})->help);
    auto version = cardscript::parse_options({"--wait", "x", "--version"});
    ASSERT_TRUE(version) << version.failure().message();
    EXPECT_TRUE(version->version);
    EXPECT_FALSE(version->help);
}

}  // namespace
