// The program as korv assembles it: the calls up the layers.
#include "tools/program.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>

namespace {

// A slot left out of the table's designated initializer would be a null
// pointer, found only when the program calls it.
TEST(EntryPoints, EverySlotIsFilled) {
  using Slot = void (*)();
  static_assert(sizeof(core::EntryPoints) % sizeof(Slot) == 0, "the table holds procedures only");
  std::array<std::uintptr_t, sizeof(core::EntryPoints) / sizeof(Slot)> slots{};
  static_assert(sizeof(slots) == sizeof(core::EntryPoints));
  std::memcpy(slots.data(), &program::entry_points(), sizeof slots);
  for (size_t i = 0; i < slots.size(); ++i) EXPECT_NE(slots[i], 0u) << "slot " << i + 1;
}

}  // namespace
