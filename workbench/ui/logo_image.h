#pragma once
// The logo as the frame shows it: read by the workbench's own loader, then decoded into
// an image for painting.

#include <QImage>

#include <string>

namespace workbench::ui {

struct LogoImage {
    bool present = false;  // the loader took the file; its size then sets the frame's
    int width = 0;
    int height = 0;
    QImage image;  // null when the pixels could not be decoded: nothing is painted then
};

LogoImage read_logo_image(const std::string& path);

}  // namespace workbench::ui
