/*
 * Parses the command line into a Config with CLI11, driven by the kOptions table.
 * parse_command_line first passes the raw arguments through prepare_arguments, which rejects
 * invalid UTF-8 and values glued to switches and splits empty glued values. It then registers one
 * CLI11 option per table row, bound to the maps of a Matches object, adds the detector exclusions
 * from kConflicts, and parses. fill_config then converts the stored text into typed Config fields,
 * relying on the validators having accepted every value. Help, version and errors come back as a
 * CommandLineExit holding an exit code and either output text or a usage message.
 */
#include "vorlex/startup/config.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <map>
#include <string_view>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "pipeline/debug_text.hpp"
#include "vorlex/startup/option_values.hpp"
#include "version.hpp"

namespace vorlex {

namespace {

// Decides how an option is checked and converted; Switch options take no value and are bound as
// flags.
enum class ValueType { Text, OptionalText, Unsigned, Port, DirectoryStyle, RunNumberVersion, Switch };

// One row of the option table; default_text is the starting value of a valued option and is not
// used for switches.
struct OptionSpec {
    std::string_view id;
    ValueType type;
    std::string_view default_text;
    std::string_view help;
};

// fill_config casts parse_choice's result for these lists straight to DirectoryStyle and
// RunNumberVersion, so reordering a list can change which enumerator a text maps to.
constexpr std::array<std::string_view, 3> kDirectoryStyles{"simple", "by-gps", "by-prefix-and-gps"};
constexpr std::array<std::string_view, 3> kRunNumberVersions{"v0-broken", "v1", "latest"};

// The options in their fixed order (the order of `Config` and of the help).
constexpr std::array<OptionSpec, 31> kOptions{{
    {"source", ValueType::Text, "mbuf://local_dc?size_mb=100;file:///tmp/daq/master",
     "The data source name"},
    {"frame_type", ValueType::Text, "X-X1_R", "Frame type to generate"},
    {"frame_dir", ValueType::Text, "frames/raw", "Directory to write frames to"},
    {"period", ValueType::Unsigned, "16", "Period of the raw frame in seconds"},
    {"second_frame_type", ValueType::Text, "X-X1_T", "Second trend frame type to generate"},
    {"second_frame_dir", ValueType::Text, "frames/trend/second",
     "Directory to write second trend frames to"},
    {"second_frame_period", ValueType::Unsigned, "10", "Period of the second trend frame in minutes"},
    {"minute_frame_type", ValueType::Text, "X-X1_M", "Minute trend frame type to generate"},
    {"minute_frame_dir", ValueType::Text, "frames/trend/minute",
     "Directory to write minute trend frames to"},
    {"minute_frame_period", ValueType::Unsigned, "60", "Period of the minute trend frame in minutes"},
    {"minute_raw_trend_dir", ValueType::Text, "frames/trend/raw-trend",
     "Directory to write raw minute trend frames to"},
    {"minute_raw_trend_period", ValueType::Unsigned, "5",
     "Period of the of raw minute trend writes in minutes"},
    {"raw_frames", ValueType::Switch, "", "Write raw frames"},
    {"raw_writers", ValueType::Unsigned, "2", "Number of parallel raw frame writers (>= 1)"},
    {"status_all_channels", ValueType::Switch, "",
     "Write a dataValid status vector for every raw frame channel, not just those above 16Hz "
     "(pelk only; breaks byte-for-byte compatibility with legacy vorlex frames)"},
    {"second_trend_frames", ValueType::Switch, "", "Write second trend frames"},
    {"minute_trend_frames", ValueType::Switch, "", "Write minute trend frames"},
    {"minute_raw_trends", ValueType::Switch, "", "Write raw minute trends"},
    {"nds", ValueType::Switch, "", "Serve NDS1 data (limited functionality)"},
    {"nds_port", ValueType::Port, "8088", "The port to serve NDS1 from"},
    {"directory_style", ValueType::DirectoryStyle, "simple",
     "Directory style for frames, in a simple directory, in a gps based directory, or frame type + "
     "gps"},
    {"epics_prefix", ValueType::Text, "X2:DAQ-NEW", "The prefix for all epics variables"},
    {"ruk", ValueType::Switch, "", "Use the RUK detector"},
    {"vam", ValueType::Switch, "", "Use the VAM detector"},
    {"test_x2", ValueType::Switch, "", "Use the X2 test stand detector"},
    {"post_processed", ValueType::Switch, "", "Use data is post processed data, not direct IFO data"},
    {"ifo_description_file", ValueType::OptionalText, "",
     "Load detector description from a TOML file (use --dump-ifo-description to see the format)"},
    {"dump_ifo_description", ValueType::Switch, "", "Print a sample IFO description TOML file and exit"},
    {"run_number_server", ValueType::Text, "", "The address:port to connect to a run number server"},
    {"run_number_version", ValueType::RunNumberVersion, "latest",
     "The hash version to use when calculating the run number hash"},
    {"dump_graph", ValueType::Text, "",
     "Write a graphviz .dot file containing the pipeline graph for this configuration to the given "
     "file"},
}};

// The detector options refuse each other, each listing the others in this order.
constexpr std::array<std::pair<std::string_view, std::array<std::string_view, 4>>, 5> kConflicts{{
    {"ruk", {"vam", "test_x2", "post_processed", "ifo_description_file"}},
    {"vam", {"ruk", "test_x2", "post_processed", "ifo_description_file"}},
    {"test_x2", {"vam", "ruk", "post_processed", "ifo_description_file"}},
    {"post_processed", {"vam", "ruk", "test_x2", "ifo_description_file"}},
    {"ifo_description_file", {"ruk", "vam", "test_x2", "post_processed"}},
}};

// For example, "nds_port" becomes "--nds-port".
std::string long_name(std::string_view id) {
    std::string name = "--" + std::string(id);
    std::replace(name.begin(), name.end(), '_', '-');
    return name;
}

// Gives the value placeholder shown in the help, for example "nds_port" becomes "NDS_PORT".
std::string value_name(std::string_view id) {
    std::string name(id);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return name;
}

// A validator that lets CLI11 report a value our conversion refuses.
template <typename Parse>
CLI::Validator value_check(Parse parse, std::string description = "") {
    // CLI11 treats an empty returned string as success and any other string as the failure
    // message; the parsed value is dropped here and parsed again in fill_config.
    return CLI::Validator(
        [parse](std::string& text) -> std::string {
            auto value = parse(text);
            if (value) return {};
            return fmt::format("invalid value '{}': {}", text, value.error());
        },
        std::move(description));
}

// "{a,b,c}", as the help shows the values.
std::string choice_list(std::span<const std::string_view> choices) {
    // For example, the directory styles give "{simple,by-gps,by-prefix-and-gps}".
    std::string list = "{";
    for (std::size_t i = 0; i < choices.size(); ++i) {
        if (i > 0) list += ',';
        list += choices[i];
    }
    return list + "}";
}

CLI::Validator check_for(ValueType type) {
    switch (type) {
        case ValueType::Unsigned: return value_check(parse_unsigned);
        case ValueType::Port: return value_check(parse_port);
        case ValueType::DirectoryStyle:
            return value_check([](std::string_view text) { return parse_choice(text, kDirectoryStyles); },
                               choice_list(kDirectoryStyles));
        case ValueType::RunNumberVersion:
            return value_check([](std::string_view text) { return parse_choice(text, kRunNumberVersions); },
                               choice_list(kRunNumberVersions));
        // Text and OptionalText get a default-constructed validator, which adds no check of its
        // own.
        default: return CLI::Validator();
    }
}

// The raw text of every option after one parse.
struct Matches {
    // values holds each valued option's text, first its default and then any parsed value;
    // switches holds each flag's state; given, filled after the parse, records whether an option
    // appeared at all.
    std::map<std::string_view, std::string> values;
    std::map<std::string_view, bool> switches;
    std::map<std::string_view, bool> given;
};

// Message layout for every usage failure, with a pointer to --help at the end.
std::string usage_error(std::string_view message) {
    return fmt::format(
        "error: {}\n\nUsage: vorlex [OPTIONS]\n\nFor more information, try '--help'.\n", message);
}

// Linear search by long name; returns null for unknown names and for options that take a value.
const OptionSpec* find_switch(std::string_view name) {
    for (const auto& spec : kOptions) {
        if (spec.type == ValueType::Switch && long_name(spec.id) == name) return &spec;
    }
    return nullptr;
}

// True only for a table option taking a value; --help and --version are not in the table, so they
// give false.
bool is_value_option(std::string_view name) {
    return std::any_of(kOptions.begin(), kOptions.end(), [&](const OptionSpec& spec) {
        return spec.type != ValueType::Switch && long_name(spec.id) == name;
    });
}

// What CLI11 would let through or read differently: invalid UTF-8, a value
// glued to a switch ("--nds=true"), and an empty glued value ("--dump-graph="),
// which CLI11 reads as a missing value. Returns the arguments to hand to CLI11.
std::expected<std::vector<std::string>, std::string> prepare_arguments(
    const std::vector<std::string>& args) {
    std::vector<std::string> prepared;
    bool only_positionals = false;
    // Starts at 1 to skip the program name in args[0].
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (!pipeline::is_valid_utf8(arg)) {
            return std::unexpected(std::string("invalid UTF-8 was detected in one or more arguments"));
        }
        // From "--" on, every argument, "--" included, is passed through untouched.
        if (arg == "--") only_positionals = true;
        auto equals = arg.find('=');
        // Short options, positionals and the separate "--name value" form need no rewriting.
        if (only_positionals || !arg.starts_with("--") || equals == std::string::npos) {
            prepared.push_back(arg);
            continue;
        }
        std::string_view name = std::string_view(arg).substr(0, equals);
        // A switch, --help or --version written with a value is refused here, e.g. "--nds=true"
        // gives "unexpected value 'true' for '--nds' found".
        if (find_switch(name) != nullptr || name == "--help" || name == "--version") {
            return std::unexpected(fmt::format(
                "unexpected value '{}' for '{}' found; no more were expected", arg.substr(equals + 1), name));
        }
        // "--dump-graph=" becomes "--dump-graph" followed by an empty argument, so CLI11 sees an
        // explicit empty value; an empty glued value on an unknown name is passed on unchanged for
        // CLI11 to handle.
        if (equals + 1 == arg.size() && is_value_option(name)) {
            prepared.emplace_back(name);
            prepared.emplace_back();
            continue;
        }
        prepared.push_back(arg);
    }
    return prepared;
}

std::uint64_t to_unsigned(const std::string& text) {
    auto value = parse_unsigned(text);
    // Only called on text the Unsigned validator has accepted, so parse_unsigned is expected to
    // succeed here.
    assert(value && "validated by the parser");
    return *value;
}

Config fill_config(const Matches& m) {
    // at() throws for a missing id; registration inserts every valued id into values, every switch
    // id into switches and every id into given, so each lookup below has an entry.
    auto text = [&](std::string_view id) { return m.values.at(id); };
    auto number = [&](std::string_view id) { return to_unsigned(m.values.at(id)); };
    auto flag = [&](std::string_view id) { return m.switches.at(id); };
    Config config;
    config.source = text("source");
    config.frame_type = text("frame_type");
    config.frame_dir = text("frame_dir");
    config.period = number("period");
    config.second_frame_type = text("second_frame_type");
    config.second_frame_dir = text("second_frame_dir");
    config.second_frame_period = number("second_frame_period");
    config.minute_frame_type = text("minute_frame_type");
    config.minute_frame_dir = text("minute_frame_dir");
    config.minute_frame_period = number("minute_frame_period");
    config.minute_raw_trend_dir = text("minute_raw_trend_dir");
    config.minute_raw_trend_period = number("minute_raw_trend_period");
    config.raw_frames = flag("raw_frames");
    config.raw_writers = static_cast<std::size_t>(number("raw_writers"));
    config.status_all_channels = flag("status_all_channels");
    config.second_trend_frames = flag("second_trend_frames");
    config.minute_trend_frames = flag("minute_trend_frames");
    config.minute_raw_trends = flag("minute_raw_trends");
    config.nds = flag("nds");
    // Dereferenced without a check, relying on the Port validator having accepted this text.
    config.nds_port = *parse_port(text("nds_port"));
    config.directory_style =
        static_cast<DirectoryStyle>(*parse_choice(text("directory_style"), kDirectoryStyles));
    config.epics_prefix = text("epics_prefix");
    config.ruk = flag("ruk");
    config.vam = flag("vam");
    config.test_x2 = flag("test_x2");
    config.post_processed = flag("post_processed");
    // The default text is empty, so presence is taken from given rather than from the value; when
    // the option is absent the field stays unset.
    if (m.given.at("ifo_description_file")) config.ifo_description_file = text("ifo_description_file");
    config.dump_ifo_description = flag("dump_ifo_description");
    config.run_number_server = text("run_number_server");
    config.run_number_version =
        static_cast<RunNumberVersion>(*parse_choice(text("run_number_version"), kRunNumberVersions));
    config.dump_graph = text("dump_graph");
    return config;
}

}  // namespace

std::expected<Config, CommandLineExit> parse_command_line(const std::vector<std::string>& args) {
    auto prepared = prepare_arguments(args);
    // Argument problems found before CLI11 runs use the same exit code 2 and usage layout as
    // CLI11's own parse errors.
    if (!prepared) return std::unexpected(CommandLineExit{2, "", usage_error(prepared.error())});

    CLI::App app{"", "vorlex"};
    app.set_help_flag("-h,--help", "Print help");
    app.set_version_flag("-V,--version", fmt::format("vorlex {}", version()), "Print version");

    Matches matches;
    std::map<std::string_view, CLI::Option*> options;
    for (const auto& spec : kOptions) {
        CLI::Option* option = nullptr;
        if (spec.type == ValueType::Switch) {
            // Binding to map entries by reference holds because std::map never relocates existing
            // elements when later ones are inserted.
            option = app.add_flag(long_name(spec.id), matches.switches[spec.id], std::string(spec.help));
        } else {
            std::string& value = matches.values[spec.id];
            // Stored before parsing so an option that is not given keeps its default.
            value = spec.default_text;
            option = app.add_option(long_name(spec.id), value, std::string(spec.help))
                         ->type_name(value_name(spec.id))
                         ->check(check_for(spec.type));
            // OptionalText options show no default in the help, since leaving them out has its own
            // meaning.
            if (spec.type != ValueType::OptionalText) option->default_str(std::string(spec.default_text));
        }
        // Giving an option twice is an error instead of the last value winning.
        option->group("Config")->multi_option_policy(CLI::MultiOptionPolicy::Throw);
        options[spec.id] = option;
    }
    for (const auto& [id, others] : kConflicts) {
        // Each detector option excludes the other four, so naming any two of them fails inside the
        // parse.
        for (auto other : others) options.at(id)->excludes(options.at(other));
    }

    // CLI11 takes the arguments in reverse order.
    std::vector<std::string> reversed(prepared->rbegin(), prepared->rend());
    try {
        // CLI11 reports help and version by throwing; their handlers come before the ParseError
        // one because CLI11 derives them from ParseError.
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        return std::unexpected(CommandLineExit{0, app.help(), ""});
    } catch (const CLI::CallForVersion& version_request) {
        return std::unexpected(CommandLineExit{0, std::string(version_request.what()) + "\n", ""});
    } catch (const CLI::ParseError& error) {
        return std::unexpected(CommandLineExit{2, "", usage_error(error.what())});
    }
    // count() counts appearances on the command line, so an option holding only its default is
    // recorded as not given.
    for (const auto& [id, option] : options) matches.given[id] = option->count() > 0;
    return fill_config(matches);
}

}  // namespace vorlex
