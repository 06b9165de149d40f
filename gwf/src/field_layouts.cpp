/*
 * Writes the fields of each structure into a StructureBuilder in format order, taking pointers to
 * sibling structures from the caller. Inside one frame the writer numbers each list from instance
 * 0, so the frame header and raw-data record can point straight at instance 0 of a list whenever
 * that list is non-empty. None of these functions writes chkSum.
 */
#include "field_layouts.hpp"

namespace gwf {

Ref ref_if(bool present, ClassId id, std::uint32_t instance) {
    return present ? Ref{id, instance} : Ref::null();
}

// Field by field, this must match the kFrameH rows in class_layouts.cpp.
void lay_out_frame_header(StructureBuilder& b, const FrameH& frame) {
    b.put_string(frame.name);
    b.put<std::int32_t>(frame.run);
    b.put<std::uint32_t>(frame.frame);
    b.put<std::uint32_t>(frame.data_quality);
    b.put<std::uint32_t>(frame.gtime_s);
    b.put<std::uint32_t>(frame.gtime_n);
    b.put<std::uint16_t>(frame.uleap_s);
    b.put<double>(frame.dt);
    b.put_ref(Ref::null());  // type
    b.put_ref(Ref::null());  // user
    b.put_ref(Ref::null());  // detectSim
    // The detector, history, raw data and proc data lists all start at instance 0 when present,
    // which is why the frame header can name them without being told their numbers.
    b.put_ref(ref_if(!frame.detect_proc.empty(), ClassId::FrDetector, 0));
    b.put_ref(ref_if(!frame.history.empty(), ClassId::FrHistory, 0));
    b.put_ref(ref_if(frame.raw_data.has_value(), ClassId::FrRawData, 0));
    b.put_ref(ref_if(!frame.proc_data.empty(), ClassId::FrProcData, 0));
    // Six null pointers finish the frame header's pointer fields.
    for (int unused = 0; unused < 6; ++unused) {
        // simData, event, simEvent, summaryData, auxData, auxTable
        b.put_ref(Ref::null());
    }
}

void lay_out_detector(StructureBuilder& b, const Detector& d, Ref next) {
    b.put_string(d.name);
    // Unlike put_string, this writes the prefix bytes with no length field, matching the fixed
    // CHAR[2] of the detector layout.
    b.put_raw(std::as_bytes(std::span(d.prefix)));
    b.put<double>(d.longitude);
    b.put<double>(d.latitude);
    b.put<float>(d.elevation);
    b.put<float>(d.arm_x_azimuth);
    b.put<float>(d.arm_y_azimuth);
    b.put<float>(d.arm_x_altitude);
    b.put<float>(d.arm_y_altitude);
    b.put<float>(d.arm_x_midpoint);
    b.put<float>(d.arm_y_midpoint);
    b.put<std::int32_t>(d.local_time);
    b.put_ref(Ref::null());  // aux
    b.put_ref(Ref::null());  // table
    b.put_ref(next);
}

void lay_out_history(StructureBuilder& b, const History& h, Ref next) {
    b.put_string(h.name);
    b.put<std::uint32_t>(h.time);
    b.put_string(h.comment);
    b.put_ref(next);
}

void lay_out_raw_data(StructureBuilder& b, const RawData& raw) {
    b.put_string(raw.name);
    b.put_ref(Ref::null());  // firstSer
    // ADC records are written as instances 0 upward, so the first one is always instance 0.
    b.put_ref(ref_if(!raw.adc.empty(), ClassId::FrAdcData, 0));
    b.put_ref(Ref::null());  // firstTable
    b.put_ref(Ref::null());  // logMsg
    b.put_ref(Ref::null());  // more
}

void lay_out_adc(StructureBuilder& b, const AdcData& adc, Ref data, Ref aux, Ref next) {
    b.put_string(adc.name);
    b.put_string(adc.comment);
    b.put<std::uint32_t>(adc.channel_group);
    b.put<std::uint32_t>(adc.channel_number);
    b.put<std::uint32_t>(adc.n_bits);
    b.put<float>(adc.bias);
    b.put<float>(adc.slope);
    b.put_string(adc.units);
    b.put<double>(adc.sample_rate);
    b.put<double>(adc.time_offset);
    b.put<double>(adc.f_shift);
    b.put<float>(adc.phase);
    b.put<std::uint16_t>(adc.data_valid);
    b.put_ref(data);
    b.put_ref(aux);
    b.put_ref(next);
}

void lay_out_proc(StructureBuilder& b, const ProcData& proc, Ref data, Ref next) {
    b.put_string(proc.name);
    b.put_string(proc.comment);
    b.put<std::uint16_t>(proc.type);
    b.put<std::uint16_t>(proc.sub_type);
    b.put<double>(proc.time_offset);
    b.put<double>(proc.t_range);
    b.put<double>(proc.f_shift);
    b.put<float>(proc.phase);
    b.put<double>(proc.f_range);
    b.put<double>(proc.bandwidth);
    // Because the count is zero, nothing is written for auxParam or auxParamNames, and the data
    // pointer comes next.
    b.put<std::uint16_t>(0);  // nAuxParam
    b.put_ref(data);
    b.put_ref(Ref::null());  // aux
    b.put_ref(Ref::null());  // table
    b.put_ref(Ref::null());  // history
    b.put_ref(next);
}

// compress and the byte count come from the encoded form, while type and nData describe the
// samples before encoding.
void lay_out_vector(StructureBuilder& b, const Vect& vect, const EncodedVector& encoded) {
    b.put_string(vect.name);
    b.put<std::uint16_t>(encoded.compress);
    b.put<std::uint16_t>(static_cast<std::uint16_t>(vect.type));
    b.put<std::uint64_t>(vect.n_data);
    // The byte count is the length of the encoded payload that follows, so a reader can step over
    // data without decoding it.
    b.put<std::uint64_t>(encoded.bytes.size());
    b.put_payload(encoded.bytes);
    // Each dimension attribute is written as its own run across all dimensions rather than
    // dimension by dimension. For example, two dimensions give nx0, nx1, dx0, dx1, startX0,
    // startX1, unitX0, unitX1.
    b.put<std::uint32_t>(static_cast<std::uint32_t>(vect.dims.size()));
    for (const Dimension& dim : vect.dims) {
        b.put<std::uint64_t>(dim.nx);
    }
    for (const Dimension& dim : vect.dims) {
        b.put<double>(dim.dx);
    }
    for (const Dimension& dim : vect.dims) {
        b.put<double>(dim.start_x);
    }
    for (const Dimension& dim : vect.dims) {
        b.put_string(dim.unit_x);
    }
    b.put_string(vect.unit_y);
    // Vectors are never chained here; each ADC or proc record points at its own vectors.
    b.put_ref(Ref::null());  // next
}

// The fields are copied from the frame header so that each frame's end record carries the same
// run, frame and time values.
void lay_out_end_of_frame(StructureBuilder& b, const FrameH& frame) {
    b.put<std::int32_t>(frame.run);
    b.put<std::uint32_t>(frame.frame);
    b.put<std::uint32_t>(frame.gtime_s);
    b.put<std::uint32_t>(frame.gtime_n);
}

}  // namespace gwf
