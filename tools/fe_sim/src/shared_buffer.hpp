#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

namespace fe_sim {

// A mapped POSIX shared-memory object; removed on destruction when this process created it.
class SharedBuffer {
public:
    // `name` without the leading "/"; an existing object must be at least `bytes` long.
    static std::expected<SharedBuffer, std::string> open_or_create(const std::string& name, std::uint64_t bytes);

    SharedBuffer(SharedBuffer&& other) noexcept;
    SharedBuffer& operator=(SharedBuffer&&) = delete;
    ~SharedBuffer();

    void* address() const { return address_; }
    std::uint64_t size() const { return size_; }
    bool created() const { return created_; }
    const std::string& object_name() const { return object_name_; }

    // Cuts the object to `bytes`; the mapping beyond must no longer be touched.
    std::expected<void, std::string> shrink(std::uint64_t bytes);

private:
    SharedBuffer(std::string object_name, void* address, std::uint64_t size, bool created)
        : object_name_(std::move(object_name)), address_(address), size_(size), created_(created) {}

    std::string object_name_;
    void* address_ = nullptr;
    std::uint64_t size_ = 0;
    bool created_ = false;
};

}  // namespace fe_sim
