/*
 * Carries what the front-end source sends as one of two shared read-only payloads: a second of
 * data or run-number request parameters. Each accessor returns a pointer into the variant when it
 * holds that alternative and null otherwise; the specialisation below gives the type a fixed name
 * for the pipeline library.
 */
#pragma once

#include <memory>
#include <string_view>
#include <variant>

#include "pipeline/payload_type_name.hpp"
#include "vorlex/input/input_loop_output.hpp"
#include "vorlex/input/run_number_params.hpp"

namespace vorlex::zuv_loop {

// What the front-end source sends: a second of data or a run-number request.
struct DataBlockOrRunNumber {
    std::variant<std::shared_ptr<const input_loop::InputLoopOutput>,
                 std::shared_ptr<const RunNumberParams>>
        value;

    // The indices 0 and 1 given to get_if must follow the order of the variant's alternatives.
    const std::shared_ptr<const input_loop::InputLoopOutput>* data_block() const {
        return std::get_if<0>(&value);
    }
    const std::shared_ptr<const RunNumberParams>* run_number() const { return std::get_if<1>(&value); }
};

}  // namespace vorlex::zuv_loop

template <>
struct pipeline::PayloadTypeName<vorlex::zuv_loop::DataBlockOrRunNumber> {
    static constexpr std::string_view value = "vorlex::zuv_loop::DataBlockOrRunNumber";
};
