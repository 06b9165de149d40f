/*
 * Writes a simulator channel configuration. check validates the options first; then each DCU gets
 * an ini file for its share of the regular channels and, when test points are asked for, a par
 * file. A master file listing their absolute paths is written last. A channel's rate, type, name,
 * gain, offset and units all follow from its index j within its DCU, while chnnum counts on across
 * DCUs. A SameName entry gives one channel another's name to produce a duplicate.
 */
#include "fe_sim/config_generator.hpp"

#include <fstream>

#include <fmt/format.h>

namespace fe_sim {
namespace {

using ifo_stream::DataType;

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The stream is checked only after close, so a failed open, write or flush all surface as this one
// error.
std::expected<void, std::string> write_file(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) return std::unexpected(fmt::format("cannot write {}", path.string()));
    return {};
}

// Regular channels of the i-th DCU: the channels dealt out in turn.
unsigned channels_of(const GeneratorOptions& options, unsigned i) {
    // Deals channels out round-robin: 10 channels over 4 DCUs give 3, 3, 2 and 2, and the first
    // channels % dcus DCUs each take one extra.
    return options.channels / options.dcus + (i < options.channels % options.dcus ? 1 : 0);
}

std::expected<void, std::string> check(const GeneratorOptions& options) {
    if (options.dcus == 0) return std::unexpected("at least one DCU is needed");
    if (options.first_dcu == 0 || options.first_dcu + options.dcus - 1 > 255) {
        return std::unexpected("DCU ids must lie between 1 and 255");
    }
    if (options.channels < options.dcus) return std::unexpected("every DCU needs at least one channel");
    if (options.rates.empty() || options.types.empty()) return std::unexpected("rates and types must not be empty");
    for (std::int32_t rate : options.rates) {
        // 0 gives a channel that sends nothing, which a front end may configure.
        if (rate < 0 || rate % 16 != 0) {
            return std::unexpected(fmt::format("rate {} is neither 0 nor a multiple of 16", rate));
        }
    }
    if (options.ifo.empty()) return std::unexpected("the interferometer prefix is empty");
    for (const SameName& same : options.same_names) {
        // Both the channel lent from and the channel renamed must exist. dcu < first_dcu is tested
        // first so that the unsigned subtraction cannot wrap.
        for (auto [dcu, index] : {std::pair{same.named_like_dcu, same.named_like_index}, std::pair{same.dcu, same.index}}) {
            if (dcu < options.first_dcu || dcu - options.first_dcu >= options.dcus ||
                index >= channels_of(options, dcu - options.first_dcu)) {
                return std::unexpected(fmt::format("--same-name names channel {} of DCU {}, which is not generated",
                                                   index, dcu));
            }
        }
    }
    return {};
}

DataType channel_type(const GeneratorOptions& options, unsigned j) {
    // Types advance once per full cycle of rates: with 3 rates, channels 0 to 2 take types[0],
    // channels 3 to 5 take types[1], and so on.
    return options.types[(j / options.rates.size()) % options.types.size()];
}

// The name channel j of a DCU has by its type and position.
std::string own_name(const GeneratorOptions& options, unsigned dcu, unsigned j) {
    // For example, IFO X1, DCU 3 and channel 7 of type Int32 give X1:FES3-INT32_0007.
    return fmt::format("{}:FES{}-{}_{:04}", options.ifo, dcu,
                       upper(std::string(ifo_stream::data_type_name(channel_type(options, j)))), j);
}

std::string channel_name(const GeneratorOptions& options, unsigned dcu, unsigned j) {
    // The first matching SameName wins. The borrowed name is always the other channel's own name,
    // so renamings do not chain.
    for (const SameName& same : options.same_names) {
        if (same.dcu == dcu && same.index == j) return own_name(options, same.named_like_dcu, same.named_like_index);
    }
    return own_name(options, dcu, j);
}

std::string regular_file(const GeneratorOptions& options, unsigned dcu, unsigned first_channel, unsigned count) {
    std::string text = fmt::format(
        "# {} front-end model {} written by vorlex-fe-sim\n"
        "[default]\n"
        "dcuid={}\n"
        "ifoid=0\n"
        "acquire=3\n"
        "\n",
        options.ifo, dcu, dcu);
    for (unsigned j = 0; j < count; ++j) {
        const std::int32_t rate = options.rates[j % options.rates.size()];
        const DataType type = channel_type(options, j);
        static constexpr const char* kUnits[] = {"counts", "V", "m"};
        // chnnum counts on from first_channel, so channel numbers stay unique across the ini
        // files. Gain cycles from 1.0 to 1.75 in steps of 0.25, and offset and units cycle in
        // threes.
        text += fmt::format(
            "[{}]\n"
            "datatype={}\n"
            "datarate={}\n"
            "chnnum={}\n"
            "gain={}\n"
            "offset={}\n"
            "units={}\n",
            channel_name(options, dcu, j), ifo_stream::data_type_code(type), rate, 40000 + first_channel + j, 1.0 + (j % 4) * 0.25,
            double(j % 3), kUnits[j % 3]);
    }
    return text;
}

std::string test_point_file(const GeneratorOptions& options, unsigned dcu) {
    // All test points share the type and rate of the default section, and their chnnum restarts at
    // 30000 in every par file.
    std::string text = fmt::format("[default]\ndcuid={}\nrmid={}\nifoid=0\ndatatype=4\ndatarate=2048\n", dcu, dcu);
    for (unsigned t = 0; t < options.test_points_per_dcu; ++t) {
        text += fmt::format("[{}:FES{}-TP_{:03}]\nchnnum={}\n", options.ifo, dcu, t, 30000 + t);
    }
    return text;
}

}  // namespace

std::expected<std::filesystem::path, std::string> generate_configuration(const GeneratorOptions& options) {
    if (auto valid = check(options); !valid) return std::unexpected(valid.error());
    std::error_code error;
    std::filesystem::create_directories(options.directory, error);
    if (error) return std::unexpected(fmt::format("cannot create {}: {}", options.directory.string(), error.message()));
    // The directory is created before absolute() is taken, so the master file's entries do not
    // depend on the working directory.
    const auto directory = std::filesystem::absolute(options.directory);

    std::string master = "# channel files of the simulated front ends\n";
    unsigned first_channel = 0;
    for (unsigned i = 0; i < options.dcus; ++i) {
        const unsigned dcu = options.first_dcu + i;
        const unsigned count = channels_of(options, i);
        // For IFO X1 and DCU 3 this gives x1fes3.ini and tpchn_x1fes3.par.
        const std::string model = lower(options.ifo) + "fes" + std::to_string(dcu);
        auto ini = directory / (model + ".ini");
        if (auto written = write_file(ini, regular_file(options, dcu, first_channel, count)); !written) {
            return std::unexpected(written.error());
        }
        master += ini.string() + "\n";
        first_channel += count;
        if (options.test_points_per_dcu > 0) {
            auto par = directory / ("tpchn_" + model + ".par");
            if (auto written = write_file(par, test_point_file(options, dcu)); !written) {
                return std::unexpected(written.error());
            }
            master += par.string() + "\n";
        }
    }
    // Written after every channel file it names.
    auto master_path = directory / "master";
    if (auto written = write_file(master_path, master); !written) return std::unexpected(written.error());
    return master_path;
}

}  // namespace fe_sim
