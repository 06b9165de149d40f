/*
 * HandmadeFile builds a frame file in memory, record by record, in whichever byte order it was
 * given. The constructor writes the 40-byte file header. number, text, pointer and raw encode
 * single Fields through put, so every value follows order_. structure writes a class's dictionary
 * records the first time its class id is seen and then the structure itself, and finish appends
 * the end-of-file record with its checksums and returns all the bytes. Structures appear in the
 * order structure is called, and finish must come last because its file checksum covers everything
 * before it.
 */
#pragma once

// Frame files put together field by field, in either byte order, for the
// reader's tests: what our writer never writes (big-endian files, other
// class ids) and what no writer should write (broken pointers, dictionaries).

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "gwf/crc.hpp"
#include "gwf/frame_reader.hpp"

namespace gwf::handmade {

// name and type make up the field's dictionary entry. bytes is its already encoded value, copied
// into the structure body with no name or type.
struct Field {
    std::string name;
    std::string type;
    std::vector<std::byte> bytes;
};

class HandmadeFile {
public:
    // The header is 5 + 7 + 2 + 4 + 8 + 4 + 8 + 2 = 40 bytes, the span finish checksums as
    // chkSumFrHeader. The multi-byte numbers pass through put, so their layout follows order_.
    explicit HandmadeFile(ByteOrder order) : order_(order) {
        put_raw(bytes_, "IGWD", 5);
        const std::uint8_t sizes[] = {8, 1, 2, 4, 8, 4, 8};
        put_raw(bytes_, sizes, sizeof sizes);
        put(bytes_, std::uint16_t{0x1234});
        put(bytes_, std::uint32_t{0x12345678});
        put(bytes_, std::uint64_t{0x0123456789ABCDEF});
        put(bytes_, std::uint32_t{0x40490FDB});
        put(bytes_, std::uint64_t{0x400921FB54442D18});
        bytes_.push_back(std::byte{0});
        bytes_.push_back(std::byte{1});
    }

    template <typename T>
    Field number(std::string name, std::string type, T value) const {
        Field f{std::move(name), std::move(type), {}};
        put(f.bytes, value);
        return f;
    }
    Field text(std::string name, const std::string& value) const {
        Field f{std::move(name), "STRING", {}};
        put_string(f.bytes, value);
        return f;
    }
    Field pointer(std::string name, const std::string& target, std::uint16_t class_id,
                  std::uint32_t instance) const {
        // A pointer is a 2-byte class id followed by a 4-byte instance number, typed as PTR_STRUCT
        // of the target class.
        Field f{std::move(name), "PTR_STRUCT(" + target + " *)", {}};
        put(f.bytes, class_id);
        put(f.bytes, instance);
        return f;
    }
    Field raw(std::string name, std::string type, std::vector<std::byte> bytes) const {
        return Field{std::move(name), std::move(type), std::move(bytes)};
    }

    // Writes the class's dictionary before its first structure.
    void structure(const std::string& class_name, std::uint8_t class_id, std::uint32_t instance,
                   const std::vector<Field>& fields) {
        // insert reports true only for an unseen id, so each class is described once, from the
        // fields of its first structure. Later structures of that class are not checked against
        // that dictionary.
        if (described_.insert(class_id).second) {
            std::vector<std::byte> sh;
            put_string(sh, class_name);
            put(sh, std::uint16_t{class_id});
            put_string(sh, "");
            // The FrSH record uses class id 1 and takes the next sh_instance_.
            emit(1, sh_instance_++, sh);
            for (const Field& f : fields) {
                describe(f.name, f.type);
            }
            // chkSum is described last to match the checksum that emit appends after the body.
            describe("chkSum", "INT_4U");
        }
        std::vector<std::byte> body;
        for (const Field& f : fields) {
            body.insert(body.end(), f.bytes.begin(), f.bytes.end());
        }
        emit(class_id, instance, body);
    }

    // The end-of-file record with every checksum.
    std::vector<std::byte> finish(std::uint32_t frames) {
        const std::vector<Field> fields = {
            number("nFrames", "INT_4U", frames),
            number("nBytes", "INT_8U", std::uint64_t{0}),
            number("seekTOC", "INT_8U", std::uint64_t{0}),
            number("chkSumFrHeader", "INT_4U", crc::cksum(std::span(bytes_).first(40))),
        };
        if (described_.insert(kEndOfFile).second) {
            std::vector<std::byte> sh;
            put_string(sh, "FrEndOfFile");
            put(sh, std::uint16_t{kEndOfFile});
            put_string(sh, "");
            emit(1, sh_instance_++, sh);
            for (const Field& f : fields) {
                describe(f.name, f.type);
            }
            describe("chkSum", "INT_4U");
            describe("chkSumFile", "INT_4U");
        }
        const std::size_t start = bytes_.size();
        // This record is written here rather than through emit because it carries two trailing
        // checksums. 46 = 14 header bytes + 24 field bytes + 4 for chkSum + 4 for chkSumFile.
        put(bytes_, std::uint64_t{46});
        bytes_.push_back(std::byte{1});
        bytes_.push_back(std::byte{kEndOfFile});
        put(bytes_, std::uint32_t{0});
        for (const Field& f : fields) {
            bytes_.insert(bytes_.end(), f.bytes.begin(), f.bytes.end());
        }
        // chkSum covers this record from its length field on. chkSumFile is then taken over the
        // whole file so far, including that chkSum.
        put(bytes_, crc::cksum(std::span(bytes_).subspan(start)));
        put(bytes_, crc::cksum(bytes_));
        return bytes_;
    }

    template <typename T>
    void put(std::vector<std::byte>& out, T value) const {
        // Bytes are reversed exactly when the requested order differs from the host's. For
        // example, Big on a little-endian host is true == true, so the bytes are reversed, while
        // Little there is false == true, so they are left alone.
        if ((order_ == ByteOrder::Big) == (std::endian::native == std::endian::little)) {
            auto* p = reinterpret_cast<std::byte*>(&value);
            std::reverse(p, p + sizeof(T));
        }
        put_raw(out, &value, sizeof(T));
    }

private:
    static constexpr std::uint8_t kEndOfFile = 6;

    static void put_raw(std::vector<std::byte>& out, const void* data, std::size_t size) {
        const auto* p = static_cast<const std::byte*>(data);
        out.insert(out.end(), p, p + size);
    }
    void put_string(std::vector<std::byte>& out, const std::string& text) const {
        // The length prefix counts the terminating NUL, so "s" is stored as 2, 's', '\0', and an
        // empty text as 1 followed by a lone NUL.
        put(out, static_cast<std::uint16_t>(text.size() + 1));
        put_raw(out, text.c_str(), text.size() + 1);
    }
    void describe(const std::string& name, const std::string& type) {
        std::vector<std::byte> se;
        put_string(se, name);
        put_string(se, type);
        put_string(se, "");
        // FrSE records use class id 2. se_instance_ counts across all classes, not per class.
        emit(2, se_instance_++, se);
    }
    void emit(std::uint8_t class_id, std::uint32_t instance, const std::vector<std::byte>& body) {
        const std::size_t start = bytes_.size();
        // 14 = 8 bytes of length + 1 byte + 1 byte of class id + 4 bytes of instance. The final 4
        // are the checksum appended below, which covers the record from its length field on.
        put(bytes_, std::uint64_t{14 + body.size() + 4});
        bytes_.push_back(std::byte{1});
        bytes_.push_back(std::byte{class_id});
        put(bytes_, instance);
        bytes_.insert(bytes_.end(), body.begin(), body.end());
        put(bytes_, crc::cksum(std::span(bytes_).subspan(start)));
    }

    ByteOrder order_;
    std::vector<std::byte> bytes_;
    // Shared by structure and finish, so the end-of-file class is described only once even if
    // finish were to run after a structure with that id.
    std::set<std::uint8_t> described_;
    std::uint32_t sh_instance_ = 0;
    std::uint32_t se_instance_ = 0;
};

}  // namespace gwf::handmade
