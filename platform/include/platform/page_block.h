#pragma once

#include <cstddef>

// The system's page size.
std::size_t systemPageSize();

// bytes rounded up to whole pages.
constexpr std::size_t pageRoundedSize(std::size_t bytes, std::size_t pageSize)
{
    return ((pageSize + bytes - 1) / pageSize) * pageSize;
}

// Committed read/write memory of whole pages, zero-filled as the system hands
// it out, and returned to the system when the block is destroyed.
class PageBlock {
public:
    // Throws std::bad_alloc when the system has no memory to give.
    PageBlock(std::size_t bytes, std::size_t pageSize);
    ~PageBlock();
    PageBlock(const PageBlock &) = delete;
    PageBlock &operator=(const PageBlock &) = delete;

    std::byte *data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }

private:
    std::size_t size_;
    std::byte *data_;
};
