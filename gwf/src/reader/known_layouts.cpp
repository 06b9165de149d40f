/*
 * Checks a class dictionary read from a file against what the reader needs before structures of
 * that class are interpreted. Every dictionary must end with a chkSum field of type INT_4U, placed
 * one field earlier in the end-of-file record. For the ten classes in kLayouts, each listed field
 * must be present under its name with exactly the listed type text; the order of fields and any
 * extra fields are not checked. Dictionaries of other classes pass once the checksum rule holds.
 */
#include <array>
#include <string_view>

#include <fmt/format.h>

#include "dictionary.hpp"

namespace gwf::reader {

namespace {

// A field by name and the type text the dictionary must give it, compared character for character.
struct NeededField {
    std::string_view name;
    std::string_view type;
};

// One interpreted class and the fields it must have.
struct NeededLayout {
    std::string_view class_name;
    std::span<const NeededField> fields;
};

// What this reader takes from each class it interprets, with the type the
// format gives the field. Other fields a file describes are walked over.
constexpr NeededField kFrameH[] = {
    {"name", "STRING"}, {"run", "INT_4S"}, {"frame", "INT_4U"}, {"dataQuality", "INT_4U"},
    {"GTimeS", "INT_4U"}, {"GTimeN", "INT_4U"}, {"ULeapS", "INT_2U"}, {"dt", "REAL_8"},
    {"detectProc", "PTR_STRUCT(FrDetector *)"}, {"history", "PTR_STRUCT(FrHistory *)"},
    {"rawData", "PTR_STRUCT(FrRawData *)"}, {"procData", "PTR_STRUCT(FrProcData *)"},
};
// Pointer types name the class pointed to; frame assembly reads that name back out of the text and
// checks each pointer's target against it.
constexpr NeededField kFrDetector[] = {
    {"name", "STRING"}, {"prefix", "CHAR[2]"}, {"longitude", "REAL_8"}, {"latitude", "REAL_8"},
    {"elevation", "REAL_4"}, {"armXazimuth", "REAL_4"}, {"armYazimuth", "REAL_4"},
    {"armXaltitude", "REAL_4"}, {"armYaltitude", "REAL_4"}, {"armXmidpoint", "REAL_4"},
    {"armYmidpoint", "REAL_4"}, {"localTime", "INT_4S"}, {"next", "PTR_STRUCT(FrDetector *)"},
};
constexpr NeededField kFrHistory[] = {
    {"name", "STRING"}, {"time", "INT_4U"}, {"comment", "STRING"},
    {"next", "PTR_STRUCT(FrHistory *)"},
};
constexpr NeededField kFrRawData[] = {
    {"name", "STRING"}, {"firstAdc", "PTR_STRUCT(FrAdcData *)"},
};
constexpr NeededField kFrAdcData[] = {
    {"name", "STRING"}, {"comment", "STRING"}, {"channelGroup", "INT_4U"},
    {"channelNumber", "INT_4U"}, {"nBits", "INT_4U"}, {"bias", "REAL_4"}, {"slope", "REAL_4"},
    {"units", "STRING"}, {"sampleRate", "REAL_8"}, {"timeOffset", "REAL_8"},
    {"fShift", "REAL_8"}, {"phase", "REAL_4"}, {"dataValid", "INT_2U"},
    {"data", "PTR_STRUCT(FrVect *)"}, {"aux", "PTR_STRUCT(FrVect *)"},
    {"next", "PTR_STRUCT(FrAdcData *)"},
};
constexpr NeededField kFrProcData[] = {
    {"name", "STRING"}, {"comment", "STRING"}, {"type", "INT_2U"}, {"subType", "INT_2U"},
    {"timeOffset", "REAL_8"}, {"tRange", "REAL_8"}, {"fShift", "REAL_8"}, {"phase", "REAL_4"},
    {"fRange", "REAL_8"}, {"BW", "REAL_8"}, {"data", "PTR_STRUCT(FrVect *)"},
    {"aux", "PTR_STRUCT(FrVect *)"}, {"next", "PTR_STRUCT(FrProcData *)"},
};
// Array types name the field that holds their length: nx, dx, startX and unitX each have nDim
// elements, and data has nBytes bytes.
constexpr NeededField kFrVect[] = {
    {"name", "STRING"}, {"compress", "INT_2U"}, {"type", "INT_2U"}, {"nData", "INT_8U"},
    {"nBytes", "INT_8U"}, {"data", "CHAR[nBytes]"}, {"nDim", "INT_4U"}, {"nx", "INT_8U[nDim]"},
    {"dx", "REAL_8[nDim]"}, {"startX", "REAL_8[nDim]"}, {"unitX", "STRING[nDim]"},
    {"unitY", "STRING"}, {"next", "PTR_STRUCT(FrVect *)"},
};
constexpr NeededField kFrEndOfFrame[] = {
    {"run", "INT_4S"}, {"frame", "INT_4U"}, {"GTimeS", "INT_4U"}, {"GTimeN", "INT_4U"},
};
// positionADC and positionProc hold one position per channel per frame, laid out channel by
// channel, which is how the table-of-contents check indexes them.
constexpr NeededField kFrTOC[] = {
    {"nFrame", "INT_4U"}, {"positionH", "INT_8U[nFrame]"}, {"nADC", "INT_4U"},
    {"name", "STRING[nADC]"}, {"positionADC", "INT_8U[nADC][nFrame]"}, {"nProc", "INT_4U"},
    {"nameProc", "STRING[nProc]"}, {"positionProc", "INT_8U[nProc][nFrame]"},
};
constexpr NeededField kFrEndOfFile[] = {
    {"nFrames", "INT_4U"}, {"nBytes", "INT_8U"}, {"seekTOC", "INT_8U"},
    {"chkSumFrHeader", "INT_4U"}, {"chkSum", "INT_4U"}, {"chkSumFile", "INT_4U"},
};

// A dictionary is compared with the table whose class_name equals its own name.
constexpr std::array<NeededLayout, 10> kLayouts{{
    {"FrameH", kFrameH}, {"FrDetector", kFrDetector}, {"FrHistory", kFrHistory},
    {"FrRawData", kFrRawData}, {"FrAdcData", kFrAdcData}, {"FrProcData", kFrProcData},
    {"FrVect", kFrVect}, {"FrEndOfFrame", kFrEndOfFrame}, {"FrTOC", kFrTOC},
    {"FrEndOfFile", kFrEndOfFile},
}};

}  // namespace

std::expected<void, std::string> check_known_layout(const ClassDictionary& dictionary) {
    // Every structure ends with its checksum (the end-of-file record with
    // one more after it), which the reader finds by position.
    const std::size_t trailing = dictionary.name == "FrEndOfFile" ? 2 : 1;
    const auto& fields = dictionary.fields;
    // The size test comes first so the subtraction cannot wrap; an empty dictionary fails here.
    if (fields.size() < trailing || fields[fields.size() - trailing].name != "chkSum" ||
        fields[fields.size() - trailing].type_text != "INT_4U") {
        return std::unexpected(fmt::format("the dictionary of {} does not end with chkSum INT_4U",
                                           dictionary.name));
    }
    for (const NeededLayout& layout : kLayouts) {
        if (layout.class_name != dictionary.name) {
            continue;
        }
        for (const NeededField& needed : layout.fields) {
            // Fields are found by name, so needed fields may sit anywhere in the dictionary.
            const auto index = dictionary.index_of(needed.name);
            if (!index) {
                return std::unexpected(fmt::format("the dictionary of {} lacks the field {}",
                                                   dictionary.name, needed.name));
            }
            // Exact text comparison: "PTR_STRUCT(FrVect*)" without the space would not match.
            if (fields[*index].type_text != needed.type) {
                return std::unexpected(fmt::format(
                    "the dictionary of {} gives {} the type \"{}\" instead of \"{}\"",
                    dictionary.name, needed.name, fields[*index].type_text, needed.type));
            }
        }
    }
    return {};
}

}  // namespace gwf::reader
