// The engines' hash maps: absl's flat_hash_map, grown so that running out of memory leaves it
// whole.
//
// The absl the project builds with sets a table's new capacity before it has the memory for
// it, so an allocation that fails while a table grows leaves a table that crashes when it is
// destroyed. FlatHashMap never lets absl grow a table: before an insert that could, it moves
// the entries into a table constructed at twice the capacity, and a construction that fails
// leaves nothing behind. It holds at most 7/8 of its capacity in keys, absl's own limit, so absl
// never finds a table full.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

#include <absl/container/flat_hash_map.h>
#include <arrow/util/macros.h>

#include "zuna/src/zuna/common/memory_pool.h"

namespace zuna::internal {

// The C++ heap, seen by the allocation watch of a test (memory_pool.h).
template <typename T>
class TableAllocator {
 public:
  using value_type = T;

  TableAllocator() = default;
  template <typename U>
  TableAllocator(const TableAllocator<U>&) noexcept {}

  T* allocate(size_t n) {
    const auto bytes = static_cast<int64_t>(n * sizeof(T));
    AllocationWatch* watch = CurrentAllocationWatch();
    if (ARROW_PREDICT_TRUE(watch == nullptr)) return std::allocator<T>().allocate(n);
    if (!watch->Allocate(bytes)) throw std::bad_alloc();
    try {
      return std::allocator<T>().allocate(n);
    } catch (...) {
      watch->Free(bytes);
      throw;
    }
  }
  void deallocate(T* data, size_t n) noexcept {
    if (AllocationWatch* watch = CurrentAllocationWatch(); ARROW_PREDICT_FALSE(watch != nullptr)) {
      watch->Free(static_cast<int64_t>(n * sizeof(T)));
    }
    std::allocator<T>().deallocate(data, n);
  }

  template <typename U>
  bool operator==(const TableAllocator<U>&) const noexcept {
    return true;
  }
};

template <typename K, typename V,
          typename Hash = typename absl::flat_hash_map<K, V>::hasher,
          typename Eq = typename absl::flat_hash_map<K, V>::key_equal>
class FlatHashMap {
 public:
  using Table = absl::flat_hash_map<K, V, Hash, Eq, TableAllocator<std::pair<const K, V>>>;
  using iterator = typename Table::iterator;
  using const_iterator = typename Table::const_iterator;

  iterator begin() { return table_.begin(); }
  iterator end() { return table_.end(); }
  const_iterator begin() const { return table_.begin(); }
  const_iterator end() const { return table_.end(); }
  size_t size() const { return table_.size(); }
  bool empty() const { return table_.empty(); }

  template <typename Key>
  iterator find(const Key& key) {
    return table_.find(key);
  }
  template <typename Key>
  const_iterator find(const Key& key) const {
    return table_.find(key);
  }
  template <typename Key>
  bool contains(const Key& key) const {
    return table_.contains(key);
  }
  template <typename Key>
  void prefetch(const Key& key) const {
    table_.prefetch(key);
  }

  // Room for `keys` keys in all.
  void reserve(size_t keys) {
    if (keys > Room()) Grow(keys);
  }

  template <typename... Args>
  std::pair<iterator, bool> try_emplace(const K& key, Args&&... args) {
    MakeRoom();
    return table_.try_emplace(key, std::forward<Args>(args)...);
  }
  template <typename... Args>
  std::pair<iterator, bool> emplace(Args&&... args) {
    MakeRoom();
    return table_.emplace(std::forward<Args>(args)...);
  }
  V& operator[](const K& key) {
    MakeRoom();
    return table_[key];
  }

  // Allocates nothing.
  void clear() { table_.clear(); }

 private:
  static size_t RoomOf(size_t capacity) { return capacity / 8 * 7 + capacity % 8 * 7 / 8; }
  size_t Room() const { return RoomOf(table_.capacity()); }

  // Room for one more key.
  void MakeRoom() {
    if (ARROW_PREDICT_FALSE(table_.size() >= Room())) Grow(2 * table_.size() + 1);
  }

  void Grow(size_t keys) {
    size_t capacity = 15;  // absl's capacities are one less than a power of two
    while (RoomOf(capacity) < keys) capacity = 2 * capacity + 1;
    Table bigger(capacity);
    for (auto& entry : table_) bigger.emplace(entry.first, std::move(entry.second));
    table_.swap(bigger);
  }

  Table table_;
};

}  // namespace zuna::internal
