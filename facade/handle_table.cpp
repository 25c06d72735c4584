#include "facade/handle_table.h"

#include <mutex>
#include <new>
#include <vector>

#include "facade/mp3topcm.h"

namespace Sonfold {
namespace {

// A handle packs a slot index (low half) and that slot's generation (high half); disposing
// bumps the generation, so old handles of a reused slot no longer match.
constexpr unsigned kIndexBits = sizeof(uintptr_t) * 4;
constexpr uintptr_t kIndexMask = (uintptr_t{1} << kIndexBits) - 1;

struct Slot {
  MP3ToPCM* instance = nullptr;
  uintptr_t generation = 1;
};

struct Table {
  std::mutex lock;
  std::vector<Slot> slots;
  std::vector<uintptr_t> freeSlots;
};

Table& TheTable() {
  static Table* table = new Table();  // <-- never destroyed: handles may outlive static teardown
  return *table;
}

uintptr_t MakeHandle(uintptr_t index, uintptr_t generation) {
  return ((generation & kIndexMask) << kIndexBits) | (index + 1);
}

Slot* FindSlot(Table& table, uintptr_t handle) {
  const uintptr_t index = (handle & kIndexMask) - 1;
  if ((handle & kIndexMask) == 0 || index >= table.slots.size()) {
    return nullptr;
  }
  Slot& slot = table.slots[index];
  if (slot.instance == nullptr || MakeHandle(index, slot.generation) != handle) {
    return nullptr;
  }
  return &slot;
}

}  // namespace

uintptr_t CreateInstance() {
  auto* instance = new (std::nothrow) MP3ToPCM();
  if (instance == nullptr || !instance->IsAlive()) {
    delete instance;
    return 0;
  }
  Table& table = TheTable();
  try {
    std::lock_guard<std::mutex> hold(table.lock);
    uintptr_t index;
    if (!table.freeSlots.empty()) {
      index = table.freeSlots.back();
      table.freeSlots.pop_back();
    } else {
      table.freeSlots.reserve(table.slots.size() + 1);  // <-- so Dispose never allocates
      table.slots.emplace_back();
      index = table.slots.size() - 1;
    }
    table.slots[index].instance = instance;
    return MakeHandle(index, table.slots[index].generation);
  } catch (...) {
    delete instance;
    return 0;
  }
}

MP3ToPCM* FindInstance(uintptr_t handle) {
  Table& table = TheTable();
  std::lock_guard<std::mutex> hold(table.lock);
  Slot* slot = FindSlot(table, handle);
  return slot ? slot->instance : nullptr;
}

void DisposeInstance(uintptr_t handle) {
  Table& table = TheTable();
  MP3ToPCM* instance = nullptr;
  {
    std::lock_guard<std::mutex> hold(table.lock);
    Slot* slot = FindSlot(table, handle);
    if (slot == nullptr) {
      return;
    }
    instance = slot->instance;
    slot->instance = nullptr;
    ++slot->generation;
    table.freeSlots.push_back((handle & kIndexMask) - 1);
  }
  delete instance;
}

}  // namespace Sonfold
