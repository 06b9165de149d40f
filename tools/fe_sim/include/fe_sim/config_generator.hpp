#pragma once

// Writes a channel configuration for the simulator: a master file, one ini
// file per DCU and, on request, one par file of test points per DCU.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "ifo_stream/structs.hpp"

namespace fe_sim {

// Channel `index` of DCU `dcu` is given the name of channel `named_like_index`
// of DCU `named_like_dcu`, which keeps it: a configuration with a duplicate name.
struct SameName {
    unsigned named_like_dcu;
    unsigned named_like_index;
    unsigned dcu;
    unsigned index;
};

struct GeneratorOptions {
    std::filesystem::path directory;
    std::string ifo = "X1";
    unsigned dcus = 4;
    unsigned first_dcu = 1;
    // Regular channels over all DCUs, dealt out in turn.
    unsigned channels = 1000;
    // Channel j of a DCU gets rates[j % rates.size()] and types[(j / rates.size()) % types.size()].
    std::vector<std::int32_t> rates = {16, 256, 2048};
    std::vector<ifo_stream::DataType> types{ifo_stream::kAllDataTypes.begin(), ifo_stream::kAllDataTypes.end()};
    unsigned test_points_per_dcu = 0;
    std::vector<SameName> same_names;
};

// The master file's path.
std::expected<std::filesystem::path, std::string> generate_configuration(const GeneratorOptions& options);

}  // namespace fe_sim
