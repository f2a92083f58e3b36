#include "pcscclient/readers.h"

namespace pcscclient {

std::vector<std::string> listed_readers(SCARDCONTEXT context) {
    DWORD size = 0;
    if (SCardListReaders(context, nullptr, nullptr, &size) != SCARD_S_SUCCESS || size == 0) return {};
    std::string names(size, '\0');
    if (SCardListReaders(context, nullptr, names.data(), &size) != SCARD_S_SUCCESS) return {};
    // A multi-string: names each ended by a NUL, the list by one more.
    std::vector<std::string> readers;
    for (std::size_t at = 0; at < names.size() && names[at] != '\0';) {
        std::string name(names.c_str() + at);
        at += name.size() + 1;
        readers.push_back(std::move(name));
    }
    return readers;
}

std::string reader_named(SCARDCONTEXT context, std::string_view friendly_name) {
    const std::string prefix = std::string(friendly_name) + " ";
    for (std::string& reader : listed_readers(context))
        if (reader.starts_with(prefix)) return reader;
    return {};
}

}  // namespace pcscclient
