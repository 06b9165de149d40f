#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

struct evp_md_ctx_st;

namespace gwf {

using Md5Digest = std::array<std::uint8_t, 16>;

// Incremental MD5 over OpenSSL's EVP interface.
class Md5 {
public:
    Md5();
    Md5(Md5&&) noexcept;
    Md5& operator=(Md5&&) noexcept;
    ~Md5();

    void update(std::span<const std::byte> bytes);
    // The digest of everything fed so far; feeding may go on afterwards.
    Md5Digest digest() const;

private:
    struct ContextDeleter {
        void operator()(evp_md_ctx_st* ctx) const;
    };
    std::unique_ptr<evp_md_ctx_st, ContextDeleter> ctx_;
};

// 32 lower-case hexadecimal digits.
std::string to_hex(const Md5Digest& digest);

// Loads the process-wide MD5 implementation. Safe to call from several
// threads; later calls return at once. A platform without MD5 (a FIPS-only
// OpenSSL) ends the process with a message: no frame file could be
// checksummed.
void initialize();

}  // namespace gwf
