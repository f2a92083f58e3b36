#include "emulator/filesystem/profile.h"
#include "emulator/shipped_profiles.h"

#include "tests/support/temporary_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace emulator::filesystem {
namespace {

std::string with_files(const std::string& files) {
    return R"({"name": "t", "atr": "3B 00", "pins": [{"reference": "01", "value": "1234"}], "mf": {"files": [)" +
           files + "]}}";
}

TEST(Profile, EveryShippedProfileLoads) {
    for (const ShippedProfile& profile : shipped_profiles()) {
        auto model = parse_profile(std::string(profile.text), std::string(profile.name), "");
        EXPECT_TRUE(model) << model.failure().message();
    }
}

// Each refusal names the file, then the key (or the line and column), then what is wrong.
TEST(Profile, RefusesWhatCannotBeUsedNamingTheKey) {
    struct Case {
        std::string text;
        const char* error;
    };
    const std::string huge_record = "\"" + std::string(600, 'A') + "\"";
    std::string deep = "1";
    for (int i = 0; i < 40; ++i) deep = "[" + deep + "]";
    std::string nested = R"({"type": "transparent", "id": "0101", "size": 1})";
    for (int i = 0; i < 9; ++i)
        nested = R"({"type": "df", "id": ")" + std::to_string(5000 + i) + R"(", "files": [)" + nested + "]}";
    const Case cases[] = {
        {"{\n  \"name\": \"t\",\n  \"atr\" \"3B00\"\n}", "p.json: line 3, column 14: not JSON"},
        {deep, "p.json: nested deeper than 32 levels"},
        {R"({"name": 66666666666666666670e1000000000})", "p.json: not JSON: number overflow"},
        {R"({"atr": "3B 00", "mf": {}})", "p.json: name: missing"},
        {R"({"name": "t", "atr": "3B 00", "mf": {}, "extra": 1})", "p.json: extra: unknown key"},
        {R"({"name": "t", "atr": "3B 80 01", "mf": {}})",
         "p.json: atr: its interface and historical bytes make 4 bytes, not 3"},
        {R"({"name": "t", "atr": "3B 80 01 80", "mf": {}})",
         "p.json: atr: its TCK does not check (the last byte would be 81)"},
        {R"({"name": "t", "atr": "4B 00", "mf": {}})", "p.json: atr: the first byte, TS, is 3B or 3F"},
        {with_files(R"({"type": "transparent", "id": "0101", "size": 2000000})"),
         "mf.files[0].size: 2000000 is not from 1 to 1048576"},
        {with_files(R"({"type": "transparent", "id": "0101"})"), "mf.files[0].size: missing"},
        {with_files(R"({"type": "transparent", "id": "0101", "size": 1, "contents": "01 02"})"),
         "mf.files[0].size: smaller than its contents"},
        {with_files(R"({"type": "transparent", "id": "3F00", "size": 1})"),
         "mf.files[0].id: 3F00, 3FFF and FFFF are reserved"},
        {with_files(
             R"({"type": "transparent", "id": "0101", "size": 1}, {"type": "cyclic", "id": "0101", "record_size": 1})"),
         "mf.files[1].id: a second file with this id in its DF"},
        {with_files(R"({"type": "df", "id": "5000", "files": [{"type": "transparent", "id": "5000", "size": 1}]})"),
         "mf.files[0].files[0].id: the same as its DF's"},
        {with_files(R"({"type": "transparent", "id": "0101", "sfi": 31, "size": 1})"),
         "mf.files[0].sfi: 31 is not from 1 to 30"},
        {with_files(R"({"type": "linear-fixed", "id": "0101", "record_size": 300})"),
         "mf.files[0].record_size: 300 is not from 1 to 255"},
        {with_files(R"({"type": "linear-variable", "id": "0101", "record_size": 255, "records": [)" + huge_record +
                    "]}"),
         "mf.files[0].records[0]: 300 bytes, more than 255"},
        {with_files(
             R"({"type": "linear-fixed", "id": "0101", "record_size": 4, "max_records": 1, "records": ["01", "02"]})"),
         "mf.files[0].records: more than max_records (1)"},
        {with_files(R"({"type": "linear-fixed", "id": "0101", "record_size": 1, "records": ["01 02"]})"),
         "mf.files[0].records[0]: longer than record_size"},
        {with_files(R"({"type": "folder", "id": "0101"})"), "mf.files[0].type: expected \"df\""},
        {with_files(R"({"type": "transparent", "id": "0101", "size": 1, "read": "pin 02"})"),
         "mf.files[0].read: names a PIN the profile does not have"},
        {with_files(R"({"type": "transparent", "id": "0101", "size": 1, "read": "sometimes"})"),
         "mf.files[0].read: expected \"always\""},
        {R"({"name": "t", "atr": "3B 00", "data_objects": [{"tag": "5F20", "value": "01", "update": "pin 01"}], "mf": {}})",
         "data_objects[0].update: names a PIN the profile does not have"},
        {with_files(nested), "DFs nested deeper than 8"},
        {with_files(R"({"type": "df", "id": "5000", "name": "A0 01"}, {"type": "df", "id": "5001", "name": "A0 01"})"),
         "mf.files[1].name: a second DF with this name"},
        {R"({"name": "t", "atr": "3B 00", "pins": [{"reference": "01", "value": "1", "min_length": 4}], "mf": {}})",
         "pins[0].value: its length is outside min_length to max_length"},
        {R"({"name": "t", "atr": "3B 00", "pins": [{"reference": "01", "value": "1234", "tries": 16}], "mf": {}})",
         "pins[0].tries: 16 is not from 1 to 15"},
        {with_files(R"({"type": "transparent", "id": "0101", "contents_file": "missing.bin"})"),
         "mf.files[0].contents_file: cannot open"},
        {with_files(R"({"type": "transparent", "id": "0101", "contents_file": "/etc/hostname"})"),
         "mf.files[0].contents_file: \"/etc/hostname\" is not a file beside the profile"},
        {with_files(R"({"type": "transparent", "id": "0101", "contents_file": "../../etc/hostname"})"),
         "mf.files[0].contents_file: \"../../etc/hostname\" is not a file beside the profile"},
        {with_files(R"({"type": "transparent", "id": "0101", "contents_file": "data/../../x"})"),
         "is not a file beside the profile"},
        {with_files(R"({"type": "transparent", "id": "0101", "contents_file": ""})"),
         "is not a file beside the profile"},
    };
    for (const Case& c : cases) {
        auto model = parse_profile(c.text, "p.json", "/nonexistent-folder");
        ASSERT_FALSE(model) << c.text;
        const std::string message = model.failure().message();
        EXPECT_NE(message.find(c.error), std::string::npos) << message;
        EXPECT_TRUE(message.starts_with("p.json: ")) << message;
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
}

TEST(Profile, ReadsContentsFromAFileBesideIt) {
    testsupport::TemporaryFolder folder("profile");
    std::ofstream(folder.path() / "data.bin", std::ios::binary) << "ABC";
    std::ofstream(folder.path() / "card.json")
        << with_files(R"({"type": "transparent", "id": "0101", "size": 5, "contents_file": "data.bin"})");
    auto model = load_profile((folder.path() / "card.json").string());
    ASSERT_TRUE(model) << model.failure().message();
    EXPECT_EQ(model.value().files[1].contents, (Bytes{'A', 'B', 'C', 0, 0}));
    std::filesystem::create_directory(folder.path() / "data");
    std::ofstream(folder.path() / "data" / "ef.bin", std::ios::binary) << "XY";
    std::ofstream(folder.path() / "sub.json")
        << with_files(R"({"type": "transparent", "id": "0101", "contents_file": "data/ef.bin"})");
    auto in_subfolder = load_profile((folder.path() / "sub.json").string());
    ASSERT_TRUE(in_subfolder) << in_subfolder.failure().message();
    EXPECT_EQ(in_subfolder.value().files[1].contents, (Bytes{'X', 'Y'}));
    std::error_code no_links;  // some systems (Wine) make no symbolic links
    std::filesystem::create_directory_symlink(folder.path() / "loop", folder.path() / "loop", no_links);
    if (!no_links) {
        std::ofstream(folder.path() / "loop.json")
            << with_files(R"({"type": "transparent", "id": "0101", "contents_file": "loop"})");
        EXPECT_FALSE(load_profile((folder.path() / "loop.json").string()));
    }
    EXPECT_FALSE(load_profile((folder.path() / "absent.json").string()));
}

}  // namespace
}  // namespace emulator::filesystem
