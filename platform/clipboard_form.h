// One form of what the clipboard holds: its MIME type and bytes.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace plat {

struct ClipboardForm {
    std::string type;
    std::shared_ptr<const std::vector<uint8_t>> bytes;
};

}  // namespace plat
