#include "workbench/core/file_chooser.h"

#include <algorithm>

namespace workbench {

void ChooserRecord::chooser_set_text_filter(const void* owner) {
    owner_ = owner;
    filters_ = parse_filter_list(kTextFilter);
}

bool ChooserRecord::chooser_set_filter_list(const void* owner, std::string_view list) {
    owner_ = owner;
    if (filter_list_size(list) > kFilterListCapacity) {
        filters_.clear();
        return false;
    }
    filters_ = parse_filter_list(list);
    return true;
}

int ChooserRecord::request(const void* owner, FileName& name, std::string_view title, ChooserMode mode) {
    owner_ = owner;
    if (!chooser_) return 0;
    ChooserRequest request;
    request.owner = owner;
    request.mode = mode;
    request.title = std::string(title);
    request.proposed_name = name.text;
    request.filters = filters_;
    request.prompt_create = mode == ChooserMode::Open;
    request.confirm_overwrite = mode == ChooserMode::Save;
    request.capacity = std::min(name.capacity, kChooserPathCapacity);
    std::optional<std::string> chosen = chooser_->choose(request);
    if (!chosen || chosen->empty() || chosen->size() >= request.capacity) return 0;
    name.text = *chosen;
    return 1;
}

int ChooserRecord::chooser_open(const void* owner, FileName& name, std::string_view title) {
    return request(owner, name, title, ChooserMode::Open);
}

int ChooserRecord::chooser_save(const void* owner, FileName& name, std::string_view title) {
    return request(owner, name, title, ChooserMode::Save);
}

}  // namespace workbench
