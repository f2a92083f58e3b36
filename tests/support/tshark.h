#pragma once
// Reading a capture with Debian's tshark: one line per record with the fields asked for.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

inline bool have_tshark() { return std::system("tshark --version >/dev/null 2>&1") == 0; }

// tshark -r FILE -T fields -e FIELD..., its standard output's lines ("" on failure).
inline std::vector<std::string> tshark_fields(const std::filesystem::path& file,
                                              const std::vector<std::string>& fields) {
    std::string command = "tshark -r '" + file.string() + "' -T fields -E separator=/s";
    for (const std::string& field : fields) command += " -e " + field;
    command += " 2>/dev/null";
    std::vector<std::string> lines;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return lines;
    std::string line;
    for (int c; (c = std::fgetc(pipe)) != EOF;) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += static_cast<char>(c);
        }
    }
    ::pclose(pipe);
    return lines;
}

}  // namespace testsupport
