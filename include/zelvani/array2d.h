#pragma once
// A two-dimensional array that keeps the index ranges the host gave it.
//
// The host's arrays are 1-based, but any lower bounds are honoured: element
// [r, c] exists for lower(0) <= r < lower(0) + extent(0) and likewise for the
// second dimension. An Array2D either owns its elements or views memory that
// belongs to the caller, in row-major or column-major storage (COM safe arrays
// are column-major), so a caller's buffer is used in place without a copy.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "zelvani/errors.h"

namespace zelvani {

enum class StorageOrder { RowMajor, ColumnMajor };

template <class T>
class Array2D {
 public:
  Array2D() = default;

  // An owning, zero-filled array with the given lower bounds and extents.
  Array2D(int32_t lowerRow, int32_t lowerCol, int32_t rows, int32_t cols)
      : lower_{lowerRow, lowerCol}, extent_{rows, cols} {
    if (rows < 0 || cols < 0) throw ArgumentError("array extents must not be negative");
    storage_.assign(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols), T{});
    data_ = storage_.data();
  }

  // A view of caller memory; the caller keeps it alive while the view is used.
  static Array2D view(T* data, int32_t lowerRow, int32_t lowerCol, int32_t rows, int32_t cols,
                      StorageOrder order = StorageOrder::RowMajor) {
    Array2D a;
    a.data_ = data;
    a.lower_[0] = lowerRow;
    a.lower_[1] = lowerCol;
    a.extent_[0] = rows;
    a.extent_[1] = cols;
    a.order_ = order;
    return a;
  }

  Array2D(const Array2D& other) { *this = other; }
  Array2D& operator=(const Array2D& other) {
    if (this == &other) return *this;
    lower_[0] = other.lower_[0];
    lower_[1] = other.lower_[1];
    extent_[0] = other.extent_[0];
    extent_[1] = other.extent_[1];
    order_ = other.order_;
    storage_ = other.storage_;
    data_ = other.ownsStorage() ? storage_.data() : other.data_;
    return *this;
  }
  Array2D(Array2D&& other) noexcept { *this = std::move(other); }
  Array2D& operator=(Array2D&& other) noexcept {
    if (this == &other) return *this;
    const bool owned = other.ownsStorage();
    lower_[0] = other.lower_[0];
    lower_[1] = other.lower_[1];
    extent_[0] = other.extent_[0];
    extent_[1] = other.extent_[1];
    order_ = other.order_;
    storage_ = std::move(other.storage_);
    data_ = owned ? storage_.data() : other.data_;
    other.data_ = nullptr;
    return *this;
  }

  int32_t lower(int dim) const { return lower_[dim]; }
  int32_t extent(int dim) const { return extent_[dim]; }
  // Last valid index of a dimension (lower - 1 when the dimension is empty).
  int64_t upper(int dim) const { return int64_t{lower_[dim]} + extent_[dim] - 1; }
  StorageOrder order() const { return order_; }
  T* data() { return data_; }
  const T* data() const { return data_; }

  bool contains(int64_t r, int64_t c) const {
    return r >= lower_[0] && r - lower_[0] < extent_[0] && c >= lower_[1] && c - lower_[1] < extent_[1];
  }

  // Unchecked element access; the caller has established contains(r, c).
  T& operator()(int64_t r, int64_t c) { return data_[offset(r, c)]; }
  const T& operator()(int64_t r, int64_t c) const { return data_[offset(r, c)]; }

  // Checked element access: an index outside the array raises IndexError naming `name`.
  T& at(int64_t r, int64_t c, const char* name) {
    if (!contains(r, c)) throwOutside(name, r, c);
    return data_[offset(r, c)];
  }
  const T& at(int64_t r, int64_t c, const char* name) const {
    if (!contains(r, c)) throwOutside(name, r, c);
    return data_[offset(r, c)];
  }

  [[noreturn]] void throwOutside(const char* name, int64_t r, int64_t c) const {
    throw IndexError(std::string(name) + "[" + std::to_string(r) + ", " + std::to_string(c) +
                     "] is outside the array (lower " + std::to_string(lower_[0]) + ", " +
                     std::to_string(lower_[1]) + "; extents " + std::to_string(extent_[0]) + " x " +
                     std::to_string(extent_[1]) + ")");
  }

 private:
  bool ownsStorage() const { return !storage_.empty() && data_ == storage_.data(); }
  std::size_t offset(int64_t r, int64_t c) const {
    const auto i = static_cast<std::size_t>(r - lower_[0]);
    const auto j = static_cast<std::size_t>(c - lower_[1]);
    return order_ == StorageOrder::RowMajor ? i * static_cast<std::size_t>(extent_[1]) + j
                                            : j * static_cast<std::size_t>(extent_[0]) + i;
  }

  T* data_ = nullptr;
  int32_t lower_[2] = {1, 1};
  int32_t extent_[2] = {0, 0};
  StorageOrder order_ = StorageOrder::RowMajor;
  std::vector<T> storage_;
};

}  // namespace zelvani
