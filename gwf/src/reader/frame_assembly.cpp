/*
 * Turns the parsed structures of one frame into a StoredFrame. A FrameIndex is built first over
 * all the structures, keyed by class id and instance, and it checks that every non-null pointer of
 * every structure names a structure of the frame whose class matches the pointer field's type.
 * Only after that check succeeds do the helpers follow pointers with target and list, so their
 * lookups find an entry. assemble_frame then reads the header fields from the first structure,
 * checks them against the last one, and walks the detector, history, ADC and processed-data lists,
 * each channel bringing the FrVect lists its data and aux fields point to.
 */
#include "frame_assembly.hpp"

#include <unordered_map>

#include <fmt/format.h>

namespace gwf::reader {

namespace {

// Puts the 16-bit class id above bit 32 and the instance in the low 32 bits, so no two (class,
// instance) pairs share a key; class id 3, instance 7 gives 0x0000000300000007.
std::uint64_t key(std::uint16_t class_id, std::uint32_t instance) {
    return (std::uint64_t{class_id} << 32) | instance;
}

// Every assembly failure is reported as a corrupt file, with the class and offset of the structure
// where it was found.
Error corrupt(const ParsedStructure& at, std::string_view what) {
    return Error{ErrorKind::CorruptFrameFile,
                 fmt::format("{} at offset {}: {}", at.class_name(), at.offset, what)};
}

// The class a pointer field's type names: "PTR_STRUCT(FrVect *)" -> FrVect.
std::string_view pointed_class(const FieldDescription& field) {
    // Skips the 11 characters of the prefix without checking them, then cuts at the first space,
    // star or parenthesis: "PTR_STRUCT(FrVect *)" becomes "FrVect *)" and then "FrVect".
    std::string_view text = field.type_text;
    text.remove_prefix(std::string_view("PTR_STRUCT(").size());
    text = text.substr(0, text.find_first_of(" *)"));
    return text;
}

// Maps (class id, instance) to the parsed structure; it stores addresses into the span passed to
// build, so it must not outlive those structures.
class FrameIndex {
public:
    // Two passes: every structure is registered before any pointer is checked, so pointers to
    // structures that come later in the frame resolve too.
    std::expected<void, Error> build(std::span<const ParsedStructure> structures) {
        by_ref_.reserve(structures.size());
        for (const ParsedStructure& s : structures) {
            // A repeated (class id, instance) pair would make pointers ambiguous, so the second
            // occurrence fails the whole frame.
            if (!by_ref_.emplace(key(s.dictionary->id, s.instance), &s).second) {
                return std::unexpected(corrupt(s, fmt::format("instance {} of {} appears twice in the frame",
                                                              s.instance, s.class_name())));
            }
        }
        for (const ParsedStructure& s : structures) {
            // values runs parallel to the dictionary's fields, so the field at index i describes
            // value i.
            for (std::size_t i = 0; i < s.values.size(); ++i) {
                const FieldDescription& field = s.dictionary->fields[i];
                if (field.primitive != Primitive::Pointer) {
                    continue;
                }
                // A pointer field may hold several elements; each one is checked.
                for (const Scalar& element : s.values[i].elements) {
                    if (auto checked = check_pointer(s, field, std::get<Pointer>(element)); !checked) {
                        return checked;
                    }
                }
            }
        }
        return {};
    }

    // The structure a pointer field names, or nothing for a null pointer.
    const ParsedStructure* target(const ParsedStructure& from, std::string_view field) const {
        const Pointer p = from.pointer(field);
        // Uses at() because build has already checked that every non-null pointer is in the map.
        return p.is_null() ? nullptr : by_ref_.at(key(p.class_id, p.instance));
    }

    // The list that starts at a pointer field and goes on through `next`.
    std::expected<std::vector<const ParsedStructure*>, Error> list(const ParsedStructure& from,
                                                                  std::string_view field) const {
        std::vector<const ParsedStructure*> out;
        for (const ParsedStructure* s = target(from, field); s != nullptr; s = target(*s, "next")) {
            // Without a loop a list visits each structure of the frame at most once, so holding as
            // many entries as the map and still having another to add means a structure repeats;
            // in a five-structure frame where a points to b and b back to a, the sixth step fails.
            if (out.size() == by_ref_.size()) {
                return std::unexpected(corrupt(from, fmt::format("the list {} loops", field)));
            }
            out.push_back(s);
        }
        return out;
    }

private:
    std::expected<void, Error> check_pointer(const ParsedStructure& s, const FieldDescription& field,
                                             Pointer p) const {
        if (p.is_null()) {
            return {};
        }
        const auto found = by_ref_.find(key(p.class_id, p.instance));
        if (found == by_ref_.end()) {
            return std::unexpected(corrupt(
                s, fmt::format("{} points to instance {} of class id {}, which the frame lacks",
                               field.name, p.instance, p.class_id)));
        }
        // The target must exist and be of the class the field's type names, so a FrVect pointer
        // can never reach, say, an FrAdcData.
        const std::string_view wanted = pointed_class(field);
        if (found->second->class_name() != wanted) {
            return std::unexpected(corrupt(s, fmt::format("{} points to a {}, not a {}", field.name,
                                                          found->second->class_name(), wanted)));
        }
        return {};
    }

    std::unordered_map<std::uint64_t, const ParsedStructure*> by_ref_;
};

// Narrows a REAL_4 field, which the parsed values hold as double, back to float.
float real4(const ParsedStructure& s, std::string_view name) {
    return static_cast<float>(s.real(name));
}

StoredVect stored_vect(const ParsedStructure& s) {
    StoredVect v;
    v.offset = s.offset;
    v.name = s.text("name");
    v.compress = static_cast<std::uint16_t>(s.unsigned_value("compress"));
    v.type = static_cast<std::uint16_t>(s.unsigned_value("type"));
    v.n_data = s.unsigned_value("nData");
    v.n_bytes = s.unsigned_value("nBytes");
    // Only the position of the vector's bytes in the file is kept; the bytes themselves are not
    // copied here.
    v.data_offset = s.field("data").bytes_offset;
    const auto& nx = s.field("nx").elements;
    const auto& dx = s.field("dx").elements;
    const auto& start_x = s.field("startX").elements;
    const auto& unit_x = s.field("unitX").elements;
    // nx, dx, startX and unitX are parallel arrays with one entry per dimension, so dimension d
    // takes element d of each; a vector with nDim 2 yields two dims.
    for (std::size_t d = 0; d < nx.size(); ++d) {
        v.dims.push_back({std::get<std::uint64_t>(nx[d]), std::get<double>(dx[d]),
                          std::get<double>(start_x[d]), std::get<std::string>(unit_x[d])});
    }
    v.unit_y = s.text("unitY");
    return v;
}

std::expected<std::vector<StoredVect>, Error> vect_list(const FrameIndex& index,
                                                        const ParsedStructure& from,
                                                        std::string_view field) {
    // A list error, such as a loop, is passed on unchanged.
    auto list = index.list(from, field);
    if (!list) {
        return std::unexpected(list.error());
    }
    std::vector<StoredVect> out;
    out.reserve(list->size());
    for (const ParsedStructure* s : *list) {
        out.push_back(stored_vect(*s));
    }
    return out;
}

// A channel with the vector lists its `data` and `aux` fields point to.
template <typename Channel>
std::expected<Channel, Error> with_vectors(const FrameIndex& index, const ParsedStructure& s,
                                           Channel channel) {
    auto data = vect_list(index, s, "data");
    // If data failed, aux takes data's error instead of reading its own list, so one check covers
    // both and the first failure is the one reported.
    auto aux = data ? vect_list(index, s, "aux") : data;
    if (!aux) {
        return std::unexpected(aux.error());
    }
    channel.data = std::move(*data);
    channel.aux = std::move(*aux);
    return channel;
}

Detector detector(const ParsedStructure& s) {
    Detector d;
    d.name = s.text("name");
    const auto prefix = s.field("prefix").bytes;
    // prefix is a CHAR[2] field, so its two raw bytes become the two characters.
    d.prefix = {static_cast<char>(prefix[0]), static_cast<char>(prefix[1])};
    d.longitude = s.real("longitude");
    d.latitude = s.real("latitude");
    d.elevation = real4(s, "elevation");
    d.arm_x_azimuth = real4(s, "armXazimuth");
    d.arm_y_azimuth = real4(s, "armYazimuth");
    d.arm_x_altitude = real4(s, "armXaltitude");
    d.arm_y_altitude = real4(s, "armYaltitude");
    d.arm_x_midpoint = real4(s, "armXmidpoint");
    d.arm_y_midpoint = real4(s, "armYmidpoint");
    d.local_time = static_cast<std::int32_t>(s.signed_value("localTime"));
    return d;
}

std::expected<StoredAdc, Error> adc(const FrameIndex& index, const ParsedStructure& s) {
    StoredAdc a;
    a.offset = s.offset;
    a.name = s.text("name");
    a.comment = s.text("comment");
    a.channel_group = static_cast<std::uint32_t>(s.unsigned_value("channelGroup"));
    a.channel_number = static_cast<std::uint32_t>(s.unsigned_value("channelNumber"));
    a.n_bits = static_cast<std::uint32_t>(s.unsigned_value("nBits"));
    a.bias = real4(s, "bias");
    a.slope = real4(s, "slope");
    a.units = s.text("units");
    a.sample_rate = s.real("sampleRate");
    a.time_offset = s.real("timeOffset");
    a.f_shift = s.real("fShift");
    a.phase = real4(s, "phase");
    a.data_valid = static_cast<std::uint16_t>(s.unsigned_value("dataValid"));
    // The ADC's scalar fields are copied first; the result fails only if one of its vector lists
    // fails.
    return with_vectors(index, s, std::move(a));
}

std::expected<StoredProc, Error> proc(const FrameIndex& index, const ParsedStructure& s) {
    StoredProc p;
    p.offset = s.offset;
    p.name = s.text("name");
    p.comment = s.text("comment");
    p.type = static_cast<std::uint16_t>(s.unsigned_value("type"));
    p.sub_type = static_cast<std::uint16_t>(s.unsigned_value("subType"));
    p.time_offset = s.real("timeOffset");
    p.t_range = s.real("tRange");
    p.f_shift = s.real("fShift");
    p.phase = real4(s, "phase");
    p.f_range = s.real("fRange");
    p.bandwidth = s.real("BW");
    // Same as adc: scalars first, then the data and aux vector lists.
    return with_vectors(index, s, std::move(p));
}

}  // namespace

// The span must not be empty, since front and back are read; the FrameH is expected first and the
// FrEndOfFrame last.
std::expected<StoredFrame, Error> assemble_frame(std::span<const ParsedStructure> structures) {
    FrameIndex index;
    // Pointers are checked over the whole frame before any field is read or any list is followed.
    if (auto built = index.build(structures); !built) {
        return std::unexpected(built.error());
    }
    const ParsedStructure& head = structures.front();
    const ParsedStructure& end = structures.back();
    StoredFrame frame;
    frame.offset = head.offset;
    frame.name = head.text("name");
    frame.run = static_cast<std::int32_t>(head.signed_value("run"));
    frame.frame = static_cast<std::uint32_t>(head.unsigned_value("frame"));
    frame.data_quality = static_cast<std::uint32_t>(head.unsigned_value("dataQuality"));
    frame.gtime_s = static_cast<std::uint32_t>(head.unsigned_value("GTimeS"));
    frame.gtime_n = static_cast<std::uint32_t>(head.unsigned_value("GTimeN"));
    frame.uleap_s = static_cast<std::uint16_t>(head.unsigned_value("ULeapS"));
    frame.dt = head.real("dt");
    // The end-of-frame record must repeat the header's run and frame numbers, or the frame is
    // rejected.
    if (end.signed_value("run") != frame.run || end.unsigned_value("frame") != frame.frame) {
        return std::unexpected(corrupt(end, fmt::format(
            "run {} and frame {} differ from the FrameH's run {} and frame {}",
            end.signed_value("run"), end.unsigned_value("frame"), frame.run, frame.frame)));
    }

    // Chained like with_vectors: each later list is read only if the earlier ones succeeded, and
    // the single check below returns the first error.
    auto detectors = index.list(head, "detectProc");
    auto history = detectors ? index.list(head, "history") : detectors;
    auto procs = history ? index.list(head, "procData") : history;
    if (!procs) {
        return std::unexpected(procs.error());
    }
    for (const ParsedStructure* s : *detectors) {
        frame.detect_proc.push_back(detector(*s));
    }
    for (const ParsedStructure* s : *history) {
        frame.history.push_back({s->text("name"),
                                 static_cast<std::uint32_t>(s->unsigned_value("time")),
                                 s->text("comment")});
    }
    // A null rawData pointer means the frame has no ADC channels, which is not an error.
    if (const ParsedStructure* raw = index.target(head, "rawData")) {
        frame.raw_data_name = raw->text("name");
        auto adcs = index.list(*raw, "firstAdc");
        if (!adcs) {
            return std::unexpected(adcs.error());
        }
        frame.adc.reserve(adcs->size());
        for (const ParsedStructure* s : *adcs) {
            auto a = adc(index, *s);
            if (!a) {
                return std::unexpected(a.error());
            }
            frame.adc.push_back(std::move(*a));
        }
    }
    for (const ParsedStructure* s : *procs) {
        auto p = proc(index, *s);
        if (!p) {
            return std::unexpected(p.error());
        }
        frame.proc.push_back(std::move(*p));
    }
    return frame;
}

}  // namespace gwf::reader
