#include "workbench/core/transfer_control.h"

#include <algorithm>

namespace workbench {

TransferControl::TransferControl(std::int64_t bytes_total, int chunk_size)
    : chunks_total_(chunk_size > 0 && bytes_total > 0 ? static_cast<int>((bytes_total + chunk_size - 1) / chunk_size)
                                                      : 0),
      bytes_total_(std::max<std::int64_t>(bytes_total, 0)) {}

TransferProgress TransferControl::progress() const {
    return {chunks_done_.load(), chunks_total_, bytes_done_.load(), bytes_total_};
}

void TransferControl::chunk_done(int bytes) {
    bytes_done_.fetch_add(bytes);
    chunks_done_.fetch_add(1);
}

}  // namespace workbench
