/*
 * Reads a written frame file back for tests and decides whether it is sound. read_back runs the
 * library's reader, requires the file checksum and a CRC on every structure, decodes every vector,
 * and then appends whatever gwfcheck.py reports. ReadBack keeps the parsed file and lets tests
 * look up ADC and processed channels by name and fetch decoded samples. file_bytes and md5_line
 * serve tests that compare raw files and their MD5 companions.
 */
#include "frame_check.hpp"

#include <fstream>
#include <iostream>
#include <iterator>
#include <span>

#include <fmt/format.h>

#include "gwf/md5.hpp"
#include "gwf/vector_decoder.hpp"

namespace gwf::testing {

namespace {

template <typename Channel>
const Channel* named(const std::vector<Channel>& channels, std::string_view name) {
    // Linear scan: the first channel with the name wins, and nullptr means the list has no channel
    // of that name.
    for (const Channel& c : channels) {
        if (c.name == name) {
            return &c;
        }
    }
    return nullptr;
}

// Every vector of every channel must decode.
std::string undecodable(const FrameFile& file) {
    // Stays empty when every vector decodes, so an empty result means no problem; otherwise it
    // holds a decoder message.
    std::string found;
    for_each_vector(file, [&](const std::string&, const StoredVect& v) {
        auto decoded = decode_vector(file, v);
        if (!decoded) {
            found = decoded.error().message();
        }
        return decoded.has_value();
    });
    return found;
}

}  // namespace

const StoredAdc* ReadBack::adc(std::string_view name, std::size_t frame_index) const {
    return named(frame(frame_index).adc, name);
}

const StoredProc* ReadBack::proc(std::string_view name, std::size_t frame_index) const {
    return named(frame(frame_index).proc, name);
}

std::vector<std::byte> ReadBack::data(const StoredVect& vect) const {
    auto decoded = decode_vector(*file, vect);
    // A decode failure gives an empty vector, which callers cannot tell apart from a vector with
    // no elements.
    return decoded ? decoded->elements : std::vector<std::byte>{};
}

ReadBack read_back(const std::filesystem::path& path) {
    ReadBack out;
    FrameFileReader reader;
    auto file = reader.read_file(path);
    // Copied before the result is checked, so out.checksums is filled on the failure path too.
    out.checksums = reader.checksums();
    if (!file) {
        out.problems = file.error().message();
        return out;
    }
    out.file = std::move(*file);
    // The checks exclude one another: only the first failing one sets problems, and vectors are
    // decoded only when every checksum is present.
    if (out.file->header.checksum_scheme != 1 || out.checksums.file_crc != FileCrcState::Ok) {
        out.problems = "the file has no file checksum";
    } else if (out.checksums.structure_crcs_absent != 0) {
        out.problems = fmt::format("{} structures carry no checksum", out.checksums.structure_crcs_absent);
    } else {
        out.problems = undecodable(*out.file);
    }
    // Runs whenever the file was read; its complaint is appended after "; " when our own checks
    // already found something.
    if (const auto independent = independent_check(path); independent && independent->exit_status != 0) {
        out.problems += fmt::format("{}gwfcheck.py exit status {}: {}", out.problems.empty() ? "" : "; ",
                                    independent->exit_status, independent->output);
    }
    return out;
}

std::optional<CheckResult> independent_check(const std::filesystem::path& file, int samples) {
    if (!independent_checker_present()) {
        // A function-local static is initialized once, so the note is printed once per process
        // however many files are checked.
        static const bool noted = [] {
            std::cout << "note: " << independent_checker_path()
                      << " is not there; frame files are checked by our own reader only\n";
            return true;
        }();
        (void)noted;
        return std::nullopt;
    }
    CheckResult result = check_frame_file(file, samples);
    std::cout << "independent check: gwfcheck.py " << file.string() << ": exit status "
              << result.exit_status << "\n";
    return result;
}

std::string file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string md5_line(const std::filesystem::path& file) {
    const std::string bytes = file_bytes(file);
    Md5 md5;
    md5.update(std::as_bytes(std::span(bytes.data(), bytes.size())));
    return to_hex(md5.digest()) + "\n";
}

}  // namespace gwf::testing
