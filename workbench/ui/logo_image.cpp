#include "logo_image.h"

#include "workbench/core/logo.h"

#include <QByteArray>

#include <cstdint>

namespace workbench::ui {

namespace {

void put_le32(QByteArray& bytes, qsizetype at, std::uint32_t value) {
    for (int k = 0; k < 4; ++k) bytes[at + k] = static_cast<char>((value >> (8 * k)) & 0xFF);
}

}  // namespace

LogoImage read_logo_image(const std::string& path) {
    Logo logo;
    LogoImage result;
    if (!load_logo(path, logo)) return result;
    result.present = true;
    result.width = logo.width;
    result.height = logo.height;

    // The bits are taken to follow the colour table, whatever the file's own offset says,
    // so the file header is rebuilt around the loaded block before decoding.
    constexpr qsizetype kFileHeader = 14;
    QByteArray file(kFileHeader, '\0');
    file[0] = 'B';
    file[1] = 'M';
    put_le32(file, 2, static_cast<std::uint32_t>(kFileHeader + static_cast<qsizetype>(logo.block.size())));
    put_le32(file, 10, static_cast<std::uint32_t>(kFileHeader + static_cast<qsizetype>(logo_bits(logo))));
    file.append(reinterpret_cast<const char*>(logo.block.data()), static_cast<qsizetype>(logo.block.size()));
    result.image.loadFromData(file, "BMP");
    return result;
}

}  // namespace workbench::ui
