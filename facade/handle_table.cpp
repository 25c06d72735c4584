#include "facade/handle_table.h"

#include <new>
#include <utility>
#include <vector>

namespace Sonfold {
namespace {

// A handle packs a slot index (low half) and that slot's generation (high half); disposing
// bumps the generation, so old handles of a reused slot no longer match.
constexpr unsigned kIndexBits = sizeof(uintptr_t) * 4;
constexpr uintptr_t kIndexMask = (uintptr_t{1} << kIndexBits) - 1;

struct Slot {
  std::shared_ptr<HandleEntry> entry;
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
  if (slot.entry == nullptr || MakeHandle(index, slot.generation) != handle) {
    return nullptr;
  }
  return &slot;
}

std::shared_ptr<HandleEntry> NewEntry() {
  try {
    auto entry = std::make_shared<HandleEntry>();
    return entry->instance.IsAlive() ? entry : nullptr;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// The entry a handle names, taken under the table's lock; null when it names none.
std::shared_ptr<HandleEntry> FindEntry(uintptr_t handle) {
  Table& table = TheTable();
  std::lock_guard<std::mutex> hold(table.lock);
  Slot* slot = FindSlot(table, handle);
  return slot ? slot->entry : nullptr;
}

}  // namespace

InstanceLease::InstanceLease(std::shared_ptr<HandleEntry> entry)
    : entry_(std::move(entry)), hold_(entry_->lock) {}

uintptr_t CreateInstance() {
  std::shared_ptr<HandleEntry> entry = NewEntry();
  if (entry == nullptr) {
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
    table.slots[index].entry = std::move(entry);
    return MakeHandle(index, table.slots[index].generation);
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

InstanceLease FindInstance(uintptr_t handle) {
  std::shared_ptr<HandleEntry> entry = FindEntry(handle);
  if (entry == nullptr) {
    return InstanceLease();
  }
  InstanceLease lease(std::move(entry));
  // A dispose may have run between the lookup and the lock: its instance is then empty.
  return lease->IsAlive() ? std::move(lease) : InstanceLease();
}

void DisposeInstance(uintptr_t handle) {
  Table& table = TheTable();
  std::shared_ptr<HandleEntry> entry;
  {
    std::lock_guard<std::mutex> hold(table.lock);
    Slot* slot = FindSlot(table, handle);
    if (slot == nullptr) {
      return;
    }
    entry = std::move(slot->entry);
    slot->entry = nullptr;
    ++slot->generation;
    table.freeSlots.push_back((handle & kIndexMask) - 1);
  }
  std::lock_guard<std::mutex> hold(entry->lock);
  entry->instance.Dispose();
}

}  // namespace Sonfold
