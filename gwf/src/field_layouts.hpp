#pragma once

// The fields of each structure, in the order the format defines them, after
// the common header. Pointers to other structures are passed in: the stream
// writer decides instances.

#include "gwf/compression.hpp"
#include "gwf/structures.hpp"
#include "structure_builder.hpp"

namespace gwf {

// A pointer to `instance` of `id` when `present`, else the null pointer.
Ref ref_if(bool present, ClassId id, std::uint32_t instance);

void lay_out_frame_header(StructureBuilder& b, const FrameH& frame);
void lay_out_detector(StructureBuilder& b, const Detector& detector, Ref next);
void lay_out_history(StructureBuilder& b, const History& history, Ref next);
void lay_out_raw_data(StructureBuilder& b, const RawData& raw);
void lay_out_adc(StructureBuilder& b, const AdcData& adc, Ref data, Ref aux, Ref next);
void lay_out_proc(StructureBuilder& b, const ProcData& proc, Ref data, Ref next);
void lay_out_vector(StructureBuilder& b, const Vect& vect, const EncodedVector& encoded);
void lay_out_end_of_frame(StructureBuilder& b, const FrameH& frame);

}  // namespace gwf
