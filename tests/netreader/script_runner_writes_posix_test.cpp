// What a script run writes, counted write by write through a glibc cookie stream.
#include "script/script_runner.h"
#include "tests/netreader/console_capture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

class ScriptWrites : public nrtest::ReadyLink {
protected:
    testsupport::TemporaryFolder folder{"netreader"};
};

// Counts the writes that reach the console's file.
struct WriteCounter {
    std::string text;
    int writes = 0;
    static ssize_t write(void* cookie, const char* data, std::size_t size) {
        auto* self = static_cast<WriteCounter*>(cookie);
        self->text.append(data, size);
        ++self->writes;
        return static_cast<ssize_t>(size);
    }
};

TEST_F(ScriptWrites, EachCommandLeavesInOneWrite) {
    std::string path = folder.write("script.txt", "00 A4 04 00\n00 B0 00 00 02\n00 B0 00 00 01\n");
    WriteCounter counter;
    cookie_io_functions_t functions{nullptr, &WriteCounter::write, nullptr, nullptr};
    std::FILE* file = fopencookie(&counter, "w", functions);
    ASSERT_NE(file, nullptr);
    {
        netreader::Console console(file);
        script::run_script(console, *link, nullptr, "", path.c_str());
    }
    std::fclose(file);
    // "Loading ...", "OK", one per command once it has gone (its line with the reply before
    // it), and the last reply with "End of script"
    EXPECT_EQ(counter.writes, 6);
    EXPECT_NE(counter.text.find("\r\n> 00 B0 00 00 02 \r\n< 00 01 90 00 \r\n> 00 B0 00 00 01 \r\n< 00 90 00 "),
              std::string::npos);
}

}  // namespace
