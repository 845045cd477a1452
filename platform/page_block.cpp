/*
 * Maps whole pages for a buffer and unmaps them when the owning object goes.
 */
#include "platform/page_block.h"

#include <new>

#include <sys/mman.h>
#include <unistd.h>

std::size_t systemPageSize()
{
    const long size = sysconf(_SC_PAGESIZE);
    return size > 0 ? static_cast<std::size_t>(size) : 4096;
}

PageBlock::PageBlock(std::size_t bytes, std::size_t pageSize) : size_(pageRoundedSize(bytes, pageSize))
{
    // Anonymous mappings come zero-filled, so the block starts as silence.
    void *const mapped = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // mmap fails with MAP_FAILED, not null. After this throw the destructor doesn't run, so munmap
    // never gets a bad address.
    if (mapped == MAP_FAILED)
        throw std::bad_alloc();
    data_ = static_cast<std::byte *>(mapped);
}

PageBlock::~PageBlock()
{
    munmap(data_, size_);
}
