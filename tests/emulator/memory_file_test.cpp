#include "emulator/card.h"
#include "hex/dump.h"
#include "hex/pairs.h"
#include "emulator/memory_file.h"
#include "tests/emulator/memory_file_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace emulator {
namespace {

TEST_F(MemoryFileTest, SaveThenLoadGivesTheSameBytes) {
    Bytes bytes(kMemorySize);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
    auto saved = save_memory_file(path_, bytes);
    ASSERT_TRUE(saved) << saved.failure().message();
    EXPECT_FALSE(fs::exists(temporary_path_for(path_)));
    LoadResult loaded = load_memory_file(path_, kMemorySize);
    ASSERT_TRUE(loaded) << loaded.failure().message;
    EXPECT_EQ(loaded.value(), bytes);
}

TEST_F(MemoryFileTest, OnlyAnEmptyOrFullSizeFileLoads) {
    constexpr std::size_t kCapacity = 16;
    EXPECT_EQ(load_memory_file(path_, kCapacity).failure().problem, LoadProblem::Missing);
    struct Case {
        std::size_t size;
        std::optional<LoadProblem> problem;  // nullopt: it loads
        std::string error_has;
    };
    const Case cases[] = {
        {0, std::nullopt, ""},
        {kCapacity, std::nullopt, ""},
        {3, LoadProblem::WrongSize, path_ + " holds 3 bytes"},
        {kCapacity + 1, LoadProblem::WrongSize, path_ + " holds 17 bytes"},
    };
    for (const Case& c : cases) {
        write_file(path_, Bytes(c.size, 7));
        LoadResult loaded = load_memory_file(path_, kCapacity);
        ASSERT_EQ(loaded.ok(), !c.problem) << c.size;
        if (c.problem) {
            EXPECT_EQ(loaded.failure().problem, *c.problem) << c.size;
            EXPECT_NE(loaded.failure().message.find(c.error_has), std::string::npos) << loaded.failure().message;
            EXPECT_EQ(loaded.failure().message.find('\n'), std::string::npos) << loaded.failure().message;
        } else {
            EXPECT_EQ(loaded.value(), Bytes(c.size, 7));
        }
        EXPECT_EQ(read_file(path_), Bytes(c.size, 7)) << "a refused file is left as it was";
    }
}

TEST_F(MemoryFileTest, MissingFolderIsReportedUnderTheFilesOwnName) {
    const std::string nowhere = (folder_ / "no-such-folder" / "card.bin").string();
    EXPECT_EQ(load_memory_file(nowhere, 16).failure().problem, LoadProblem::Missing);
    auto saved = save_memory_file(nowhere, Bytes(16, 0));
    EXPECT_FALSE(saved);
    const std::string error = saved.failure().message();
    // The system's own words follow; the temporary file is no name the user gave.
    EXPECT_EQ(error.rfind("cannot create " + nowhere + ": ", 0), 0u) << error;
    EXPECT_EQ(error.find(".tmp"), std::string::npos) << error;
}

// A crash between writing the temporary file and renaming it leaves that file behind; the
// memory file itself still holds the last complete save, and the next save goes through.
TEST_F(MemoryFileTest, LeftoverTemporaryFileFromACrashIsHarmless) {
    ASSERT_TRUE(save_memory_file(path_, Bytes(8, 0x11)));
    write_file(temporary_path_for(path_), Bytes(5, 0xEE));

    LoadResult loaded = load_memory_file(path_, 8);
    ASSERT_TRUE(loaded) << loaded.failure().message;
    EXPECT_EQ(loaded.value(), Bytes(8, 0x11));

    ASSERT_TRUE(save_memory_file(path_, Bytes(8, 0x22)));
    EXPECT_EQ(read_file(path_), Bytes(8, 0x22));
    EXPECT_FALSE(fs::exists(temporary_path_for(path_)));
}

TEST_F(MemoryFileTest, FailedSaveLeavesTheOldFileIntact) {
    ASSERT_TRUE(save_memory_file(path_, Bytes(8, 0x11)));

    // The temporary file cannot be created.
    fs::create_directory(temporary_path_for(path_));
    auto saved = save_memory_file(path_, Bytes(8, 0x22));
    EXPECT_FALSE(saved);
    const std::string error = saved.failure().message();
    EXPECT_NE(error.find(".tmp"), std::string::npos) << error;
    EXPECT_EQ(read_file(path_), Bytes(8, 0x11));
    fs::remove(temporary_path_for(path_));

    // The rename fails (a folder stands where the file should go): the temporary file goes.
    const std::string blocked = (folder_ / "blocked").string();
    fs::create_directories(fs::path(blocked) / "inside");
    auto replaced = save_memory_file(blocked, Bytes(8, 0x22));
    EXPECT_FALSE(replaced);
    EXPECT_NE(replaced.failure().message().find("cannot replace"), std::string::npos) << replaced.failure().message();
    EXPECT_FALSE(fs::exists(temporary_path_for(blocked)));
    EXPECT_TRUE(fs::exists(fs::path(blocked) / "inside"));
}

// The card's answer to a write that cannot be saved: 65 81, and neither the card nor the file
// holds the new bytes.
TEST_F(MemoryFileTest, CardRefusesAWriteThatCannotBeSaved) {
    ASSERT_TRUE(save_memory_file(path_, Bytes(16, 0)));
    Card card(load_memory_file(path_, 16).value(),
              [this](std::span<const std::uint8_t> memory) { return save_memory_file(path_, memory).ok(); });
    CardSession session;
    EXPECT_EQ(hex::joined(card.process(session, hex::parse_separated_pairs("00 D6 00 00 02 AA BB").value())), "90 00");
    fs::create_directory(temporary_path_for(path_));
    EXPECT_EQ(hex::joined(card.process(session, hex::parse_separated_pairs("00 D6 00 02 02 CC DD").value())), "65 81");
    EXPECT_EQ(hex::joined(card.process(session, hex::parse_separated_pairs("00 B0 00 00 04").value())),
              "AA BB 00 00 90 00");
    Bytes expected(16, 0);
    expected[0] = 0xAA;
    expected[1] = 0xBB;
    EXPECT_EQ(read_file(path_), expected);
}

}  // namespace
}  // namespace emulator
