#include "emulator/state_file.h"

#include "tests/support/temporary_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace emulator {
namespace {

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_text(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

class StateFileTest : public ::testing::Test {
protected:
    testsupport::TemporaryFolder folder_{"state-file"};
    std::string path_ = (folder_.path() / "card.json").string();
};

TEST_F(StateFileTest, AMissingFileIsANewCardAndASavedStateComesBack) {
    auto fresh = load_state_file(path_, "filesystem");
    ASSERT_TRUE(fresh) << fresh.failure().message();
    EXPECT_FALSE(fresh.value());

    std::vector<std::string> reports;
    PersistState persist =
        state_file_persistence(path_, "filesystem", [&](const std::string& line) { reports.push_back(line); });
    ASSERT_TRUE(persist(R"({"pins":{"01":{"tries":2}}})"));
    auto saved = load_state_file(path_, "filesystem");
    ASSERT_TRUE(saved) << saved.failure().message();
    EXPECT_EQ(saved.value(), R"({"pins":{"01":{"tries":2}}})");
    EXPECT_TRUE(reports.empty());
#ifndef _WIN32
    struct stat info {};
    ASSERT_EQ(::stat(path_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
#endif
}

TEST_F(StateFileTest, LoadingAndSavingMakeTheFileOwnerOnlyEvenWhenItWasNot) {
#ifdef _WIN32
    GTEST_SKIP() << "file modes are POSIX";
#else
    const std::string text = R"({"card":"filesystem","format":1,"state":{}})";
    auto mode = [&] {
        struct stat info {};
        EXPECT_EQ(::stat(path_.c_str(), &info), 0);
        return info.st_mode & 0777;
    };
    write_text(path_, text);
    ASSERT_EQ(::chmod(path_.c_str(), 0644), 0);
    ASSERT_TRUE(load_state_file(path_, "filesystem"));
    EXPECT_EQ(mode(), 0600u);
    EXPECT_EQ(read_text(path_), text);
    ASSERT_EQ(::chmod(path_.c_str(), 0644), 0);
    ASSERT_TRUE(state_file_persistence(path_, "filesystem", {})("{}"));
    EXPECT_EQ(mode(), 0600u);
#endif
}

TEST_F(StateFileTest, AFileThatCannotBeUsedIsRefusedUntouchedWithItsReason) {
    struct Case {
        std::string text;
        const char* reason;
    };
    const Case cases[] = {
        {"not json", "not JSON text"},
        {"[1, 2]", "not a JSON object"},
        {R"({"card":"filesystem","state":{}})", "key \"format\" is not 1"},
        {R"({"card":"filesystem","format":2,"state":{}})", "key \"format\" is not 1"},
        {R"({"format":1,"state":{}})", "key \"card\" is missing"},
        {R"({"card":"piv","format":1,"state":{}})", "the state of card \"piv\", not \"filesystem\""},
        {R"({"card":"filesystem","format":1})", "key \"state\" is missing"},
    };
    for (const Case& c : cases) {
        write_text(path_, c.text);
        auto loaded = load_state_file(path_, "filesystem");
        ASSERT_FALSE(loaded) << c.text;
        EXPECT_NE(loaded.failure().message().find(c.reason), std::string::npos) << loaded.failure().message();
        EXPECT_NE(loaded.failure().message().find(path_), std::string::npos) << loaded.failure().message();
        EXPECT_EQ(read_text(path_), c.text);
    }
    std::filesystem::create_directory(folder_.path() / "folder.json");
    EXPECT_FALSE(load_state_file((folder_.path() / "folder.json").string(), "filesystem"));
}

TEST_F(StateFileTest, AStateThatIsNotJsonIsNotSaved) {
    std::vector<std::string> reports;
    PersistState persist =
        state_file_persistence(path_, "filesystem", [&](const std::string& line) { reports.push_back(line); });
    EXPECT_FALSE(persist("{unfinished"));
    EXPECT_FALSE(std::filesystem::exists(path_));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("65 81"), std::string::npos);
}

}  // namespace
}  // namespace emulator
