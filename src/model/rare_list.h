/*
 * Wraps a vector behind a pointer that stays null until there are items. Const reads go through
 * All, which stands in a shared empty vector for null, while the non-const members touch the owned
 * vector directly. Assignment and clear bring the pointer back to null.
 */
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace tessra {

// A list that most records leave empty: one pointer until something is put in it. Reads like
// a const std::vector; it is replaced whole or added to.
template <typename T>
class RareList {
  public:
    using Items = std::vector<T>;

    RareList() = default;
    RareList(const RareList& other) { *this = other.All(); }
    RareList(RareList&&) noexcept = default;
    // All() is copied into the by-value parameter first, so assigning a list to itself keeps its
    // items.
    RareList& operator=(const RareList& other) { return *this = other.All(); }
    RareList& operator=(RareList&&) noexcept = default;
    RareList& operator=(Items items) {
        // An empty vector is dropped rather than stored, so it costs no allocation.
        items_ = items.empty() ? nullptr : std::make_unique<Items>(std::move(items));
        return *this;
    }

    const Items& All() const {
        static const Items none;
        return items_ ? *items_ : none;
    }
    operator const Items&() const { return All(); }

    bool empty() const { return !items_ || items_->empty(); }
    size_t size() const { return All().size(); }
    const T& operator[](size_t index) const { return All()[index]; }
    // Needs an index below size(): with no items there is no vector to index.
    T& operator[](size_t index) { return (*items_)[index]; }
    const T& front() const { return All().front(); }
    const T& back() const { return All().back(); }
    typename Items::const_iterator begin() const { return All().begin(); }
    typename Items::const_iterator end() const { return All().end(); }
    typename Items::iterator begin() {
        // Value-initialized iterators compare equal, so a loop over a null list runs zero times.
        return items_ ? items_->begin() : typename Items::iterator();
    }
    typename Items::iterator end() { return items_ ? items_->end() : typename Items::iterator(); }

    void push_back(T item) {
        if (!items_) items_ = std::make_unique<Items>();
        items_->push_back(std::move(item));
    }
    void clear() { items_.reset(); }

  private:
    std::unique_ptr<Items> items_;  // null when empty
};

}  // namespace tessra
