#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace gwf {

// Class ids, fixed in the order the frame format lists its structures.
enum class ClassId : std::uint8_t {
    FrSH = 1,
    FrSE = 2,
    FrameH = 3,
    FrAdcData = 4,
    FrDetector = 5,
    FrEndOfFile = 6,
    FrEndOfFrame = 7,
    FrEvent = 8,
    FrHistory = 9,
    FrMsg = 10,
    FrProcData = 11,
    FrRawData = 12,
    FrSerData = 13,
    FrSimData = 14,
    FrSimEvent = 15,
    FrStatData = 16,
    FrSummary = 17,
    FrTable = 18,
    FrTOC = 19,
    FrVect = 20,
};

inline constexpr std::size_t kClassIdLimit = 21;

struct FieldLayout {
    std::string_view name;
    std::string_view type;  // the dictionary's type text
};

struct ClassLayout {
    std::string_view name;
    ClassId id;
    std::span<const FieldLayout> fields;  // after the common header, chkSum last
};

// The layout of a class this writer writes; FrSH and FrSE have none.
const ClassLayout& class_layout(ClassId id);

}  // namespace gwf
