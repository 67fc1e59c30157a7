#include "model/record_heap.h"

#include <sys/mman.h>

#include <cstdint>
#include <mutex>
#include <new>
#include <utility>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TESSRA_GENERAL_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TESSRA_GENERAL_HEAP 1
#endif
#endif

namespace tessra {
namespace {

constexpr size_t kGrain = 8;
constexpr size_t kLargest = 256;           // larger blocks come from the general heap
constexpr size_t kSlab = size_t{2} << 20;  // one huge page

size_t Rounded(size_t size) {
    return (size + kGrain - 1) / kGrain * kGrain;
}

class RecordHeap {
  public:
    void* Allocate(size_t size) {
        std::lock_guard lock(mutex_);
        Block*& kept = free_[Rounded(size) / kGrain - 1];
        if (kept) return std::exchange(kept, kept->Next);
        if (static_cast<size_t>(end_ - next_) < Rounded(size)) NewSlab();
        return std::exchange(next_, next_ + Rounded(size));
    }

    void Free(void* memory, size_t size) {
        std::lock_guard lock(mutex_);
        Block*& kept = free_[Rounded(size) / kGrain - 1];
        kept = new (memory) Block{kept};
    }

  private:
    struct Block {
        Block* Next;
    };

    // A huge page of its own, mapped at one fault, never touched in part by the general
    // heap. What is left of the slab before (less than kLargest bytes) stays unused.
    void NewSlab() {
        const size_t mapped = 2 * kSlab;
        void* memory =
            mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) throw std::bad_alloc();
        const auto start = reinterpret_cast<uintptr_t>(memory);
        const uintptr_t aligned = (start + kSlab - 1) & ~(kSlab - 1);
        if (aligned > start) munmap(memory, aligned - start);
        if (start + mapped > aligned + kSlab)
            munmap(reinterpret_cast<void*>(aligned + kSlab), start + mapped - aligned - kSlab);
        next_ = reinterpret_cast<char*>(aligned);
        madvise(next_, kSlab, MADV_HUGEPAGE);
        end_ = next_ + kSlab;
    }

    std::mutex mutex_;
    Block* free_[kLargest / kGrain] = {};
    char* next_ = nullptr;
    char* end_ = nullptr;
};

// Never destroyed: records may still be freed while the program ends.
RecordHeap& Heap() {
    static RecordHeap* heap = new RecordHeap;
    return *heap;
}

}  // namespace

void* AllocateRecordMemory(size_t size) {
#ifndef TESSRA_GENERAL_HEAP
    if (size > 0 && size <= kLargest) return Heap().Allocate(size);
#endif
    return ::operator new(size);
}

void FreeRecordMemory(void* memory, size_t size) {
    if (!memory) return;
#ifndef TESSRA_GENERAL_HEAP
    if (size > 0 && size <= kLargest) return Heap().Free(memory, size);
#endif
    ::operator delete(memory);
}

}  // namespace tessra
