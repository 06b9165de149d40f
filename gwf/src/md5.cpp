/*
 * Computes MD5 digests through OpenSSL's EVP interface. The algorithm is fetched once and shared
 * by every Md5, and each Md5 owns its own digest context that update feeds. Any OpenSSL failure
 * prints the step that failed and aborts the process instead of returning an error.
 */
#include "gwf/md5.hpp"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>

namespace gwf {

namespace {

[[noreturn]] void md5_unavailable(const char* step) {
    std::fprintf(stderr, "gwf: OpenSSL MD5 is not available (%s)\n", step);
    std::abort();
}

const EVP_MD* md5_algorithm() {
    // The fetch runs once, on first use, because a static local is initialized only once even when
    // callers race.
    static const EVP_MD* const algorithm = [] {
        const EVP_MD* md = EVP_MD_fetch(nullptr, "MD5", nullptr);
        if (md == nullptr) {
            md5_unavailable("fetch");
        }
        return md;
    }();
    return algorithm;
}

}  // namespace

// Forces the one-time fetch, so a missing MD5 aborts here rather than at the first hash.
void initialize() {
    md5_algorithm();
}

void Md5::ContextDeleter::operator()(evp_md_ctx_st* ctx) const {
    EVP_MD_CTX_free(ctx);
}

Md5::Md5() : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), md5_algorithm(), nullptr) != 1) {
        md5_unavailable("init");
    }
}

Md5::Md5(Md5&&) noexcept = default;
Md5& Md5::operator=(Md5&&) noexcept = default;
Md5::~Md5() = default;

void Md5::update(std::span<const std::byte> bytes) {
    if (EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size()) != 1) {
        md5_unavailable("update");
    }
}

// Finalizes a copy of the context, so the original stays open: digest, update, digest again gives
// the hash of all bytes so far.
Md5Digest Md5::digest() const {
    std::unique_ptr<EVP_MD_CTX, ContextDeleter> copy(EVP_MD_CTX_new());
    Md5Digest out{};
    unsigned int size = 0;
    if (!copy || EVP_MD_CTX_copy_ex(copy.get(), ctx_.get()) != 1 ||
        EVP_DigestFinal_ex(copy.get(), out.data(), &size) != 1 || size != out.size()) {
        md5_unavailable("final");
    }
    return out;
}

// Lower-case hex, high nibble first: byte 0xA5 becomes "a5".
std::string to_hex(const Md5Digest& digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * digest.size());
    for (std::uint8_t byte : digest) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0xF];
    }
    return text;
}

}  // namespace gwf
