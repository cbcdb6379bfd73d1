// Memory for the ledger's large tables. Allocations of a few megabytes and
// more are aligned to 2 MiB and marked for transparent huge pages, so that
// loading a ledger of a million lines takes a few hundred page faults rather
// than tens of thousands; smaller ones come from malloc as usual.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdlib>
#include <new>

namespace kelbar::importer {

inline constexpr size_t kHugePage = 2 << 20;

// Returns memory for bytes; release with std::free.
inline void* BigAlloc(size_t bytes) {
  void* p = nullptr;
  if (bytes >= kHugePage) {
    size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    p = std::aligned_alloc(kHugePage, rounded);
    if (p != nullptr) madvise(p, rounded, MADV_HUGEPAGE);
  } else {
    p = std::malloc(bytes == 0 ? 1 : bytes);
  }
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

template <class T>
struct BigAllocator {
  using value_type = T;
  BigAllocator() = default;
  template <class U>
  BigAllocator(const BigAllocator<U>&) {}
  T* allocate(size_t n) { return static_cast<T*>(BigAlloc(n * sizeof(T))); }
  void deallocate(T* p, size_t) { std::free(p); }
  template <class U>
  bool operator==(const BigAllocator<U>&) const {
    return true;
  }
};

}  // namespace kelbar::importer
