// `boardsim flash --svg`: the flash as a picture. Each partition is drawn
// to scale in the flash's address range, with its name, address, size and
// data length, coloured by what it holds; with a snapshot (--diff) the
// layout before and the layout now stand side by side.
#ifndef BOARDSIM_FLASH_SVG_H
#define BOARDSIM_FLASH_SVG_H

#include "flash_view.h"

#include <cstdint>
#include <string>
#include <vector>

namespace boardsim {

// What a partition holds, as the picture colours it.
enum class FlashContent { kOldImage, kPackageImage, kNeither, kDirectory, kUnknown };

// One layout: a title and its partitions with what each holds.
struct FlashSvgColumn {
    std::string title;
    std::vector<PartitionView> partitions;
    std::vector<FlashContent> contents; // one per partition
};

// The SVG document of the layouts over the flash at SPAN_START, SPAN_SIZE
// bytes long.
std::string FlashSvg(uint64_t spanStart, uint64_t spanSize, const std::vector<FlashSvgColumn> &columns);

} // namespace boardsim

#endif
