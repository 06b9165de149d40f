/*
 * Walks a frame file from start to end in one pass. Once FrHeader has fixed the byte order and
 * checksum scheme, each structure is located through its common header and declared length. FrSH
 * and FrSE records build class dictionaries, which must come before any structure of their class.
 * Every other structure is decoded by its class's dictionary, and take routes it into the current
 * frame, the table of contents or the end-of-file checks. Structure and file checksums accumulate
 * along the way, and a mismatch does not stop the walk; walk reports the mismatches after reading
 * ends.
 */
#include "file_walker.hpp"

#include <cstring>

#include <fmt/format.h>

#include "frame_assembly.hpp"
#include "gwf/crc.hpp"

namespace gwf::reader {

namespace {

// FrHeader holds the magic at bytes 0 to 4, version at 5, library minor at 6, type sizes at 7 to
// 11, byte-order probes at 12 to 37, and library and checksum scheme at 38 and 39.
constexpr std::uint64_t kFileHeaderSize = 40;
// An 8-byte length, two one-byte fields and a 4-byte instance come before any structure's fields.
constexpr std::uint64_t kCommonHeaderSize = 14;
// These are the fixed class ids of the two dictionary records; read_frsh refuses to give either of
// them to a described class.
constexpr std::uint8_t kFrSH = 1;
constexpr std::uint8_t kFrSE = 2;

Error error(ErrorKind kind, std::string detail) { return Error{kind, std::move(detail)}; }

std::string structure_at(std::string_view class_name, std::uint64_t offset) {
    return fmt::format("{} at offset {}", class_name, offset);
}

struct ShRecord {
    std::string name;
    std::uint16_t class_id = 0;
};

struct SeRecord {
    std::string name;
    std::string type;
};

// The fixed layouts of the dictionary records: FrSH name, class, comment,
// chkSum; FrSE name, class (the type text), comment, chkSum.
std::expected<void, std::string> read_record_end(ByteCursor& c) {
    auto comment = c.get_string();
    if (!comment) {
        return std::unexpected(comment.error());
    }
    // The chkSum value is only stepped over here; check_structure_crc compares the same bytes
    // against the computed checksum.
    if (auto checksum = c.get<std::uint32_t>(); !checksum) {
        return std::unexpected(checksum.error());
    }
    if (c.remaining() != 0) {
        return std::unexpected(fmt::format("{} bytes left over after chkSum", c.remaining()));
    }
    return {};
}

std::expected<ShRecord, std::string> read_sh_record(ByteCursor& c) {
    auto name = c.get_string();
    if (!name) {
        return std::unexpected(name.error());
    }
    auto class_id = c.get<std::uint16_t>();
    if (!class_id) {
        return std::unexpected(class_id.error());
    }
    if (auto end = read_record_end(c); !end) {
        return std::unexpected(end.error());
    }
    return ShRecord{std::move(*name), *class_id};
}

std::expected<SeRecord, std::string> read_se_record(ByteCursor& c) {
    auto name = c.get_string();
    // type is read only if name was; otherwise it takes over name's error, so one check covers
    // both.
    auto type = name ? c.get_string() : name;
    if (!type) {
        return std::unexpected(type.error());
    }
    if (auto end = read_record_end(c); !end) {
        return std::unexpected(end.error());
    }
    return SeRecord{std::move(*name), std::move(*type)};
}

}  // namespace

// Callers must check bounds first. The cursor reports absolute file offsets in its errors and uses
// the byte order that read_file_header stored.
ByteCursor FileWalker::cursor(std::uint64_t offset, std::uint64_t size) const {
    return ByteCursor(bytes_.subspan(offset, size), offset, file_.header.byte_order);
}

// Counts every bad checksum but keeps only the first description, which walk places at the front
// of its error.
void FileWalker::record_mismatch(std::string detail) {
    ++checksums_.structure_crcs_bad;
    if (!first_mismatch_) {
        first_mismatch_ = std::move(detail);
    }
}

// Reads the header, then one structure after another, each starting where the previous one's
// declared length ends, until FrEndOfFile sets finished_ or a step fails. A structure checksum
// mismatch outranks every other outcome: with three bad checksums and then a truncation, the error
// is the first mismatch, then "(3 bad structure checksums in all)", then the truncation text.
std::expected<void, Error> FileWalker::walk() {
    if (auto header = read_file_header(); !header) {
        return header;
    }
    std::uint64_t offset = kFileHeaderSize;
    std::expected<void, Error> result;
    while (!finished_) {
        auto header = read_common_header(offset);
        if (!header) {
            result = std::unexpected(header.error());
            break;
        }
        result = read_structure(*header);
        if (!result) {
            break;
        }
        // read_common_header has already checked that the length fits in the bytes left, so offset
        // never passes the file's end.
        offset += header->length;
    }
    if (first_mismatch_) {
        std::string detail = *first_mismatch_;
        if (checksums_.structure_crcs_bad > 1) {
            detail += fmt::format(" ({} bad structure checksums in all)", checksums_.structure_crcs_bad);
        }
        if (!result) {
            detail += fmt::format("; reading stopped at: {}", result.error().message());
        }
        return std::unexpected(error(ErrorKind::ChecksumMismatch, std::move(detail)));
    }
    if (result && file_crc_mismatch_) {
        return std::unexpected(error(ErrorKind::ChecksumMismatch, *file_crc_mismatch_));
    }
    return result;
}

// The checks run in order: an empty file is NotAFrameFile, a short one TruncatedFrameFile, a wrong
// magic NotAFrameFile, and only after that come version, type sizes, byte order and checksum
// scheme.
std::expected<void, Error> FileWalker::read_file_header() {
    if (bytes_.empty()) {
        return std::unexpected(error(ErrorKind::NotAFrameFile, "the file is empty"));
    }
    if (bytes_.size() < kFileHeaderSize) {
        return std::unexpected(error(ErrorKind::TruncatedFrameFile,
                                     fmt::format("the file header (FrHeader) needs {} bytes, the file has {}",
                                                 kFileHeaderSize, bytes_.size())));
    }
    const auto byte = [&](std::size_t i) { return std::to_integer<std::uint8_t>(bytes_[i]); };
    // Compares five bytes: the four letters and a NUL.
    if (std::memcmp(bytes_.data(), "IGWD\0", 5) != 0) {
        return std::unexpected(error(ErrorKind::NotAFrameFile,
                                     "FrHeader at offset 0: the file does not start with \"IGWD\""));
    }
    FileHeader& header = file_.header;
    header.version = byte(5);
    header.library_minor = byte(6);
    header.library = byte(38);
    header.checksum_scheme = byte(39);
    if (header.version != 8) {
        return std::unexpected(error(ErrorKind::UnsupportedFrameFile,
                                     fmt::format("FrHeader at offset 5: format version {}; this reader reads version 8",
                                                 header.version)));
    }
    // Only the combination of type sizes 2 4 8 4 8 is accepted.
    if (byte(7) != 2 || byte(8) != 4 || byte(9) != 8 || byte(10) != 4 || byte(11) != 8) {
        return std::unexpected(error(ErrorKind::UnsupportedFrameFile,
                                     fmt::format("FrHeader at offset 7: type sizes {} {} {} {} {}, not 2 4 8 4 8",
                                                 byte(7), byte(8), byte(9), byte(10), byte(11))));
    }
    // The two-byte probe decides the order: 0x34 first means the value 0x1234 was stored
    // little-endian.
    if (byte(12) == 0x34 && byte(13) == 0x12) {
        header.byte_order = ByteOrder::Little;
    } else if (byte(12) == 0x12 && byte(13) == 0x34) {
        header.byte_order = ByteOrder::Big;
    } else {
        return std::unexpected(error(ErrorKind::CorruptFrameFile,
                                     "FrHeader at offset 12: the INT_2 probe is neither 0x1234 order"));
    }
    // The 24 probe bytes from offset 14 are read in the order just chosen and must equal fixed
    // values. The 40-byte size check above guarantees that every get here returns a value.
    auto probes = cursor(14, 24);
    const bool probes_ok = *probes.get<std::uint32_t>() == 0x12345678u &&
                           *probes.get<std::uint64_t>() == 0x0123456789ABCDEFull &&
                           *probes.get<std::uint32_t>() == 0x40490FDBu &&
                           *probes.get<std::uint64_t>() == 0x400921FB54442D18ull;
    if (!probes_ok) {
        return std::unexpected(error(ErrorKind::CorruptFrameFile,
                                     "FrHeader at offset 14: the INT_4, INT_8, REAL_4 or REAL_8 probe "
                                     "does not match the byte order"));
    }
    if (header.checksum_scheme > 1) {
        return std::unexpected(error(ErrorKind::UnsupportedFrameFile,
                                     fmt::format("FrHeader at offset 39: file checksum scheme {}",
                                                 header.checksum_scheme)));
    }
    // Scheme 1 means the file carries a whole-file CRC, which is computed only when the options
    // ask for checksum checks. The register starts with all 40 header bytes, and
    // check_structure_crc appends each structure to it.
    file_crc_on_ = options_.verify_checksums && header.checksum_scheme == 1;
    if (file_crc_on_) {
        file_crc_ = crc::update(0, bytes_.first(kFileHeaderSize));
    }
    return {};
}

std::expected<FileWalker::CommonHeader, Error> FileWalker::read_common_header(std::uint64_t offset) {
    // offset never exceeds the file size, so left cannot wrap. Zero bytes left means the walk
    // passed the last structure without meeting FrEndOfFile.
    const std::uint64_t left = bytes_.size() - offset;
    if (left == 0) {
        return std::unexpected(error(ErrorKind::TruncatedFrameFile,
                                     fmt::format("the file ends at offset {} without its end-of-file "
                                                 "record (FrEndOfFile)", offset)));
    }
    if (left < kCommonHeaderSize) {
        return std::unexpected(error(ErrorKind::TruncatedFrameFile,
                                     fmt::format("structure header at offset {} needs {} bytes, {} left",
                                                 offset, kCommonHeaderSize, left)));
    }
    auto c = cursor(offset, kCommonHeaderSize);
    // Braced initialization evaluates these gets left to right, which matches the order of the
    // header fields in the file. The 14-byte check above means every get succeeds.
    CommonHeader h{offset, *c.get<std::uint64_t>(), *c.get<std::uint8_t>(), *c.get<std::uint8_t>(),
                   *c.get<std::uint32_t>()};
    // A structure must hold at least its header and a 4-byte checksum, 18 bytes. A length of 0
    // would otherwise keep walk at the same offset forever.
    if (h.length < kCommonHeaderSize + 4) {
        return std::unexpected(error(ErrorKind::CorruptFrameFile,
                                     fmt::format("structure at offset {} (class id {}) declares length {}, "
                                                 "shorter than its header and checksum",
                                                 offset, h.class_id, h.length)));
    }
    if (h.length > left) {
        return std::unexpected(error(ErrorKind::TruncatedFrameFile,
                                     fmt::format("structure at offset {} (class id {}) declares {} bytes, "
                                                 "the file has {} left",
                                                 offset, h.class_id, h.length, left)));
    }
    // Only 0 and 1 are accepted; check_structure_crc treats 1 as carrying a CRC.
    if (h.check_type > 1) {
        return std::unexpected(error(ErrorKind::CorruptFrameFile,
                                     fmt::format("structure at offset {} (class id {}) has checksum type {}",
                                                 offset, h.class_id, h.check_type)));
    }
    return h;
}

// Example: a 100-byte structure has its CRC over the first 96 bytes, while a 100-byte FrEndOfFile
// has it over the first 92. Mismatches are recorded, not returned, so reading goes on.
void FileWalker::check_structure_crc(const CommonHeader& h, std::string_view class_name) {
    // The end-of-file record carries one more checksum after its own.
    const std::uint64_t covered = h.length - (class_name == "FrEndOfFile" ? 8 : 4);
    const auto structure = bytes_.subspan(h.offset, h.length);
    const bool structure_crc = options_.verify_checksums && h.check_type == 1;
    // Structures without a checksum are counted in structure_crcs_absent.
    if (options_.verify_checksums && h.check_type == 0) {
        ++checksums_.structure_crcs_absent;
    }
    // Checksum type 0 must come with a zero checksum field; a nonzero field counts as one checked
    // structure and one mismatch.
    if (options_.verify_checksums && h.check_type == 0 &&
        *cursor(h.offset + covered, 4).get<std::uint32_t>() != 0) {
        ++checksums_.structure_crcs_checked;
        record_mismatch(fmt::format("{} (instance {}): a checksum is stored, though its type says none",
                                    structure_at(class_name, h.offset), h.instance));
    }
    std::uint32_t reg = 0;
    if (structure_crc) {
        // reg is kept for the file CRC below; finish takes the covered length along with the
        // register.
        reg = crc::update(0, structure.first(covered));
        const std::uint32_t computed = crc::finish(reg, covered);
        const std::uint32_t stored = *cursor(h.offset + covered, 4).get<std::uint32_t>();
        ++checksums_.structure_crcs_checked;
        if (computed != stored) {
            record_mismatch(fmt::format("{} (instance {}): stored checksum {:#010x}, computed {:#010x}",
                                        structure_at(class_name, h.offset), h.instance, stored,
                                        computed));
        }
    }
    if (!file_crc_on_) {
        return;
    }
    // The file CRC covers everything but the last four bytes, where FrEndOfFile keeps the file
    // checksum; the stored chkSum of every structure, FrEndOfFile's included, is part of it.
    if (class_name == "FrEndOfFile") {
        file_crc_ = crc::update(file_crc_, structure.first(h.length - 4));
    } else if (structure_crc) {
        // Reuses the structure's register instead of reading its bytes again.
        file_crc_ = crc::shift(file_crc_, covered) ^ reg;
        // The four checksum bytes after covered still belong to the file CRC.
        file_crc_ = crc::update(file_crc_, structure.subspan(covered));
    } else {
        file_crc_ = crc::update(file_crc_, structure);
    }
}

// Returns the dictionary that an earlier FrSH registered for this class id. Its layout is compared
// with what this reader needs only on first use; the checked flag skips the comparison for later
// structures of the same class.
std::expected<const ClassDictionary*, Error> FileWalker::dictionary_for(const CommonHeader& h) {
    ClassDictionary* dictionary = by_id_[h.class_id];
    if (dictionary == nullptr) {
        return std::unexpected(error(ErrorKind::CorruptFrameFile,
                                     fmt::format("structure at offset {} has class id {}, which no "
                                                 "dictionary record (FrSH) before it describes",
                                                 h.offset, h.class_id)));
    }
    if (!dictionary->checked) {
        if (auto layout = check_known_layout(*dictionary); !layout) {
            return std::unexpected(error(ErrorKind::CorruptFrameFile,
                                         fmt::format("{}: {}", structure_at(dictionary->name, h.offset),
                                                     layout.error())));
        }
        dictionary->checked = true;
    }
    return dictionary;
}

std::expected<void, Error> FileWalker::read_structure(const CommonHeader& h) {
    // Every structure start is kept, marked when it is a dictionary record, for the
    // table-of-contents check in finish_file.
    starts_.push_back({h.offset, h.class_id == kFrSH || h.class_id == kFrSE});
    if (h.class_id == kFrSH) {
        check_structure_crc(h, "FrSH");
        return read_frsh(h);
    }
    if (h.class_id == kFrSE) {
        check_structure_crc(h, "FrSE");
        return read_frse(h);
    }
    // Any other structure closes the dictionary that an FrSH opened, so a later FrSE without a new
    // FrSH is rejected.
    open_dictionary_ = nullptr;
    auto dictionary = dictionary_for(h);
    if (!dictionary) {
        return std::unexpected(dictionary.error());
    }
    // The dictionary must be found before the checksum check, because its class name labels the
    // errors and decides whether FrEndOfFile's extra checksum applies.
    check_structure_crc(h, (*dictionary)->name);
    // The fields run from just after the common header to the structure's end, so the dictionary's
    // fields must account for every byte, the trailing checksum included, or read_fields reports
    // bytes left over.
    auto c = cursor(h.offset + kCommonHeaderSize, h.length - kCommonHeaderSize);
    auto values = read_fields(c, **dictionary);
    if (!values) {
        return std::unexpected(error(ErrorKind::CorruptFrameFile,
                                     fmt::format("{}: {}", structure_at((*dictionary)->name, h.offset),
                                                 values.error())));
    }
    return take(h, ParsedStructure{h.offset, *dictionary, h.instance, std::move(*values)});
}

// Registers a new dictionary from an FrSH and makes it the one that following FrSE records add
// fields to. Class ids up to kFrSE and above 255 are refused, and no class id or class name may be
// described twice.
std::expected<void, Error> FileWalker::read_frsh(const CommonHeader& h) {
    auto c = cursor(h.offset + kCommonHeaderSize, h.length - kCommonHeaderSize);
    auto record = read_sh_record(c);
    std::string problem;
    if (!record) {
        problem = record.error();
    } else if (record->class_id <= kFrSE || record->class_id > 255) {
        problem = fmt::format("it gives {} the class id {}", record->name, record->class_id);
    } else if (by_id_[record->class_id] != nullptr) {
        problem = fmt::format("class id {} is described a second time", record->class_id);
    } else {
        for (const ClassDictionary& d : dictionaries_) {
            if (d.name == record->name) {
                problem = fmt::format("{} is described a second time", record->name);
            }
        }
    }
    if (!problem.empty()) {
        return std::unexpected(error(ErrorKind::CorruptFrameFile,
                                     fmt::format("{}: {}", structure_at("FrSH", h.offset), problem)));
    }
    ClassDictionary& dictionary = dictionaries_.emplace_back();
    dictionary.name = std::move(record->name);
    dictionary.id = record->class_id;
    dictionary.offset = h.offset;
    by_id_[record->class_id] = &dictionary;
    open_dictionary_ = &dictionary;
    return {};
}

// Appends one field to the dictionary of the latest FrSH; this FrSE must follow that FrSH or
// another FrSE, with no other structure in between.
std::expected<void, Error> FileWalker::read_frse(const CommonHeader& h) {
    auto c = cursor(h.offset + kCommonHeaderSize, h.length - kCommonHeaderSize);
    auto record = read_se_record(c);
    std::string problem;
    if (!record) {
        problem = record.error();
    } else if (open_dictionary_ == nullptr) {
        problem = "it follows no FrSH";
    } else if (auto added = open_dictionary_->add_field(std::move(record->name),
                                                        std::move(record->type));
               !added) {
        problem = fmt::format("in the dictionary of {}: {}", open_dictionary_->name, added.error());
    }
    if (!problem.empty()) {
        return std::unexpected(error(ErrorKind::CorruptFrameFile,
                                     fmt::format("{}: {}", structure_at("FrSE", h.offset), problem)));
    }
    return {};
}

// Routes a parsed structure by its class name. FrameH opens a frame; everything up to and
// including FrEndOfFrame is collected in frame_ and assembled into one frame. FrTOC and
// FrEndOfFile must lie outside any frame, and every other class only inside one.
std::expected<void, Error> FileWalker::take(const CommonHeader& h, ParsedStructure structure) {
    const std::string& name = structure.class_name();
    const auto misplaced = [&](std::string_view why) {
        return std::unexpected(error(ErrorKind::CorruptFrameFile,
                                     fmt::format("{}: {}", structure_at(name, h.offset), why)));
    };
    const bool in_frame = !frame_.empty();
    if (name == "FrameH") {
        if (in_frame) {
            return misplaced("a frame starts before the previous one ended");
        }
        frame_.push_back(std::move(structure));
        return {};
    }
    if (name == "FrEndOfFrame") {
        if (!in_frame) {
            return misplaced("it ends a frame that never started");
        }
        frame_.push_back(std::move(structure));
        auto frame = assemble_frame(frame_);
        frame_.clear();
        if (!frame) {
            return std::unexpected(frame.error());
        }
        file_.frames.push_back(std::move(*frame));
        return {};
    }
    if (name == "FrTOC") {
        if (in_frame || toc_) {
            return misplaced(in_frame ? "it lies inside a frame" : "the file has a second one");
        }
        // Kept whole until FrEndOfFile, whose seekTOC must point back to it.
        toc_ = std::move(structure);
        return {};
    }
    if (name == "FrEndOfFile") {
        if (in_frame) {
            return misplaced("it lies inside a frame");
        }
        // Example: a 10000-byte file whose FrEndOfFile starts at 9900 with length 80 fails with
        // "20 more bytes".
        if (h.offset + h.length != bytes_.size()) {
            return misplaced(fmt::format("the file goes on for {} more bytes",
                                         bytes_.size() - h.offset - h.length));
        }
        // Set before finish_file runs, so walk's loop ends whatever that check returns.
        finished_ = true;
        return finish_file(structure);
    }
    if (!in_frame) {
        return misplaced("it lies outside a frame");
    }
    frame_.push_back(std::move(structure));
    return {};
}

std::expected<void, Error> FileWalker::finish_file(const ParsedStructure& end) {
    const auto corrupt = [&](std::string what) {
        return std::unexpected(error(ErrorKind::CorruptFrameFile,
                                     fmt::format("{}: {}", structure_at("FrEndOfFile", end.offset), what)));
    };
    // The end record's counts must agree with what the walk found.
    if (end.unsigned_value("nFrames") != file_.frames.size()) {
        return corrupt(fmt::format("nFrames is {}, the file has {} frames",
                                   end.unsigned_value("nFrames"), file_.frames.size()));
    }
    const std::uint64_t n_bytes = end.unsigned_value("nBytes");
    // An nBytes of 0 is accepted as not given.
    if (n_bytes != 0 && n_bytes != bytes_.size()) {
        return corrupt(fmt::format("nBytes is {}, the file has {} bytes", n_bytes, bytes_.size()));
    }
    const std::uint64_t seek_toc = end.unsigned_value("seekTOC");
    // seekTOC counts back from the file's end: a 10000-byte file with its FrTOC at offset 9200
    // must store 800, and a file without an FrTOC must store 0.
    const std::uint64_t expected_seek = toc_ ? bytes_.size() - toc_->offset : 0;
    if (seek_toc != expected_seek) {
        return corrupt(fmt::format("seekTOC is {}, the table of contents is {} bytes before the end",
                                   seek_toc, expected_seek));
    }
    file_.has_table_of_contents = toc_.has_value();
    if (toc_) {
        if (auto checked = check_table_of_contents(*toc_, file_.frames, starts_); !checked) {
            return checked;
        }
    }
    // Under checksum scheme 0 both stored checksums must be zero, even when checksum checks are
    // off.
    if (file_.header.checksum_scheme == 0 &&
        (end.unsigned_value("chkSumFrHeader") != 0 || end.unsigned_value("chkSumFile") != 0)) {
        return corrupt("it holds file checksums, though the file header (offset 39) says it has none");
    }
    if (!file_crc_on_) {
        checksums_.file_crc = FileCrcState::Absent;
        return {};
    }
    // The header checksum uses crc::cksum over the 40 header bytes. A wrong one is recorded like a
    // bad structure checksum, so in walk it outranks the file checksum.
    const std::uint32_t header_crc = crc::cksum(bytes_.first(kFileHeaderSize));
    ++checksums_.structure_crcs_checked;
    if (header_crc != end.unsigned_value("chkSumFrHeader")) {
        record_mismatch(fmt::format("FrHeader at offset 0: stored checksum {:#010x} (FrEndOfFile chkSumFrHeader), "
                                    "computed {:#010x}",
                                    end.unsigned_value("chkSumFrHeader"), header_crc));
    }
    // file_crc_ has absorbed every byte but the last four, so that is the length folded in.
    const std::uint32_t file_crc = crc::finish(file_crc_, bytes_.size() - 4);
    const std::uint64_t stored = end.unsigned_value("chkSumFile");
    checksums_.file_crc = file_crc == stored ? FileCrcState::Ok : FileCrcState::Bad;
    if (file_crc != stored) {
        // Kept apart from structure mismatches; walk returns it only when reading succeeded and no
        // structure checksum failed.
        file_crc_mismatch_ = fmt::format("{}: stored file checksum (chkSumFile) {:#010x}, computed {:#010x}",
                                         structure_at("FrEndOfFile", end.offset), stored, file_crc);
    }
    return {};
}

}  // namespace gwf::reader
