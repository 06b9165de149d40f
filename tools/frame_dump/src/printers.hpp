#pragma once

#include <cstdio>
#include <vector>

#include "file_dump.hpp"
#include "json_writer.hpp"

namespace frame_dump {

// One JSON document for every file (the layout scripts rely on), written
// file by file.
class JsonReport {
public:
    JsonReport(std::FILE* out, const DumpSettings& settings);
    void add(const FileDump& dump);
    void finish();

private:
    std::FILE* out_;
    const DumpSettings& settings_;
    JsonWriter json_;
};

// Frames, detectors and channels as lines for a reader.
void print_text(std::FILE* out, const FileDump& dump, const DumpSettings& settings);

}  // namespace frame_dump
