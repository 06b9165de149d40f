#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>

#include "gwf/error.hpp"
#include "gwf/background_md5.hpp"
#include "gwf/md5.hpp"

namespace gwf {

// Where a frame stream's bytes go, in order.
class Sink {
public:
    virtual ~Sink() = default;
    virtual std::expected<void, Error> write(std::span<const std::byte> bytes) = 0;
};

// A regular file, created or truncated, written through a large buffer.
// `close()` reports a failure to flush or close; destroying an open sink
// closes it without a report.
class FileSink final : public Sink {
public:
    static std::expected<FileSink, Error> create(const std::filesystem::path& path);

    FileSink(FileSink&& other) noexcept;
    FileSink& operator=(FileSink&& other) noexcept;
    ~FileSink() override;

    std::expected<void, Error> write(std::span<const std::byte> bytes) override;
    std::expected<void, Error> close();

private:
    FileSink(int fd, std::filesystem::path path);
    std::expected<void, Error> write_all(std::span<const std::byte> bytes);
    std::expected<void, Error> flush();

    int fd_ = -1;
    std::filesystem::path path_;
    std::unique_ptr<std::byte[]> buffer_;
    std::size_t used_ = 0;
};

// Feeds every byte to an MD5 digest on its way to the next sink, so a file's
// digest is known when it has been written, without reading it back. The
// digest is computed on a thread of its own, alongside the writer's work.
class Md5Sink final : public Sink {
public:
    explicit Md5Sink(Sink& next) : next_(next) {}

    std::expected<void, Error> write(std::span<const std::byte> bytes) override;
    // Of every byte written so far; writing may go on afterwards.
    Md5Digest digest() { return md5_.digest(); }

private:
    Sink& next_;
    BackgroundMd5 md5_;
};

}  // namespace gwf
