// A small set of enumeration values, the shape of the option sets the dataset
// framework passes around (locate options, filter options, field attributes,
// index options).  Enumerators must be small non-negative values (< 32).
#pragma once

#include <cstdint>
#include <initializer_list>

namespace vln::db {

template <class E>
class TSet {
 public:
  constexpr TSet() = default;
  constexpr TSet(std::initializer_list<E> values) {
    for (E v : values) bits_ |= Bit(v);
  }

  constexpr bool Contains(E v) const { return (bits_ & Bit(v)) != 0; }
  constexpr bool Empty() const { return bits_ == 0; }
  constexpr TSet& Include(E v) { bits_ |= Bit(v); return *this; }
  constexpr TSet& Exclude(E v) { bits_ &= ~Bit(v); return *this; }
  constexpr TSet& Set(E v, bool on) { return on ? Include(v) : Exclude(v); }

  friend constexpr bool operator==(TSet a, TSet b) { return a.bits_ == b.bits_; }
  friend constexpr TSet operator+(TSet a, TSet b) { a.bits_ |= b.bits_; return a; }
  friend constexpr TSet operator-(TSet a, TSet b) { a.bits_ &= ~b.bits_; return a; }

 private:
  static constexpr std::uint32_t Bit(E v) { return std::uint32_t{1} << static_cast<unsigned>(v); }
  std::uint32_t bits_ = 0;
};

}  // namespace vln::db
