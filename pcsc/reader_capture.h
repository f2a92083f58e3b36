#pragma once
// The driver's capture (a reader entry's capture=FILE): opened without ever blocking pcscd,
// so a FIFO nobody reads yet is refused at once instead of holding up the reader.

#include "capture/capture_file.h"
#include "platform/result.h"

#include <memory>
#include <string>

namespace pcsc {

platform::Result<std::unique_ptr<capture::CaptureFile>> open_reader_capture(const std::string& path);

}  // namespace pcsc
