#include "tests/capture/session_fixture.h"
#include "tests/support/temporary_folder.h"

#include <cstdlib>

#include <gtest/gtest.h>

namespace {

using namespace capturetest;

// The writer's bytes are pinned: a change to any block shows here before tshark is asked.
// KIT_UPDATE_GOLDEN=1 rewrites the file (then check it with tshark by hand).
TEST(CaptureFile, WritesTheGoldenBytes) {
    testsupport::TemporaryFolder folder("capture");
    const auto written = folder.path() / "session.pcapng";
    write_session(written);
    const auto golden = kGoldenDir / "session.pcapng";
    if (std::getenv("KIT_UPDATE_GOLDEN") != nullptr)
        std::filesystem::copy_file(written, golden, std::filesystem::copy_options::overwrite_existing);
    EXPECT_EQ(file_bytes(written), file_bytes(golden));
}

TEST(CaptureFile, AFileThatCannotBeMadeIsAFailureNamingIt) {
    auto opened = CaptureFile::open("/nonexistent-folder/capture.pcapng");
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.failure().reason, "cannot write the capture /nonexistent-folder/capture.pcapng");
    EXPECT_FALSE(opened.failure().system_text.empty());
}

}  // namespace
