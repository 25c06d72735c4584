#include "facade/handle_table.h"

#if !defined(_WIN32)
#include <pthread.h>
#endif

#include <new>
#include <utility>
#include <vector>

namespace Sonfold {
namespace {

// A handle packs a slot index (low half) and that slot's generation (high half); disposing
// bumps the generation, so old handles of a reused slot no longer match. A slot whose
// generation has no room left in the handle is retired, never reused: its next generation
// would wrap and name a live instance with a disposed handle.
constexpr unsigned kIndexBits = sizeof(uintptr_t) * 4;
constexpr uintptr_t kIndexMask = (uintptr_t{1} << kIndexBits) - 1;
constexpr uintptr_t kLastGeneration = kIndexMask;
constexpr uintptr_t kMostSlots = kIndexMask;  // <-- index + 1 fits in the low half

struct Slot {
  std::shared_ptr<HandleEntry> entry;
  uintptr_t generation = 1;
};

struct Table {
  std::mutex lock;
  std::vector<Slot> slots;
  std::vector<uintptr_t> freeSlots;
  std::vector<std::shared_ptr<HandleEntry>> orphans;  // in use at a fork: never touched again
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

#if !defined(_WIN32)
// fork() handlers: the table's lock is not held by a thread that the child lacks, and a handle
// whose call was running in another thread at the fork names nothing in the child (its lock
// stays held there, and its instance was left halfway).
void TableBeforeFork() {
  TheTable().lock.lock();
}

void TableAfterForkInParent() {
  TheTable().lock.unlock();
}

void TableAfterForkInChild() {
  Table& table = TheTable();
  for (size_t index = 0; index < table.slots.size(); ++index) {
    Slot& slot = table.slots[index];
    if (slot.entry == nullptr) {
      continue;
    }
    if (slot.entry->lock.try_lock()) {
      slot.entry->lock.unlock();
      continue;
    }
    try {
      table.orphans.push_back(std::move(slot.entry));
    } catch (const std::bad_alloc&) {
      continue;  // no memory to keep it aside: the handle stays, and waits
    }
    slot.entry = nullptr;
    if (++slot.generation <= kLastGeneration) {
      table.freeSlots.push_back(index);  // <-- within the capacity CreateInstance reserved
    }
  }
  table.lock.unlock();
}

const int tableForkHandlers =
    pthread_atfork(TableBeforeFork, TableAfterForkInParent, TableAfterForkInChild);
#endif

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
      if (table.slots.size() >= kMostSlots) {
        return 0;  // every index is taken or retired
      }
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
    if (++slot->generation <= kLastGeneration) {
      table.freeSlots.push_back((handle & kIndexMask) - 1);
    }
  }
  std::lock_guard<std::mutex> hold(entry->lock);
  entry->instance.Dispose();
}

void AgeFreeSlots(uintptr_t generation) {
  Table& table = TheTable();
  std::lock_guard<std::mutex> hold(table.lock);
  for (const uintptr_t index : table.freeSlots) {
    table.slots[index].generation = generation;
  }
}

}  // namespace Sonfold
