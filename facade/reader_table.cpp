#include "facade/reader_table.h"

#if !defined(_WIN32)
#include <pthread.h>
#endif

#include <limits>
#include <new>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Sonfold {
namespace {

// Live readers by handle. Handles count up from 1 and are never reused, so there is no
// generation to wrap; the table holds only the live ones.
struct Table {
  std::mutex lock;
  std::unordered_map<uintptr_t, std::shared_ptr<ReaderEntry>> entries;
  uintptr_t next = 1;                                 // <-- 0 once every number has been given out
  std::vector<std::shared_ptr<ReaderEntry>> orphans;  // in use at a fork: never touched again
};

Table& TheTable() {
  static Table* table = new Table();  // <-- never destroyed: handles may outlive static teardown
  return *table;
}

std::shared_ptr<ReaderEntry> NewEntry(std::unique_ptr<Reader> reader) {
  try {
    auto entry = std::make_shared<ReaderEntry>();
    entry->reader = std::move(reader);
    return entry;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// The entry a handle names, taken under the table's lock; null when it names none.
std::shared_ptr<ReaderEntry> FindEntry(uintptr_t handle) {
  Table& table = TheTable();
  std::lock_guard<std::mutex> hold(table.lock);
  const auto found = table.entries.find(handle);
  return found != table.entries.end() ? found->second : nullptr;
}

#if !defined(_WIN32)
// fork() handlers, as the instance handles have: the table's lock is not held by a thread that
// the child lacks, and a reader whose call was running in another thread at the fork names
// nothing in the child (its lock stays held there, and the reader was left halfway).
void TableBeforeFork() {
  TheTable().lock.lock();
}

void TableAfterForkInParent() {
  TheTable().lock.unlock();
}

void TableAfterForkInChild() {
  Table& table = TheTable();
  for (auto it = table.entries.begin(); it != table.entries.end();) {
    if (it->second->lock.try_lock()) {
      it->second->lock.unlock();
      ++it;
      continue;
    }
    try {
      table.orphans.push_back(std::move(it->second));
    } catch (const std::bad_alloc&) {
      ++it;  // no memory to keep it aside: the handle stays, and waits
      continue;
    }
    it = table.entries.erase(it);
  }
  table.lock.unlock();
}

const int tableForkHandlers =
    pthread_atfork(TableBeforeFork, TableAfterForkInParent, TableAfterForkInChild);
#endif

}  // namespace

ReaderLease::ReaderLease(std::shared_ptr<ReaderEntry> entry)
    : entry_(std::move(entry)), hold_(entry_->lock) {}

uintptr_t AddReader(std::unique_ptr<Reader> reader) {
  std::shared_ptr<ReaderEntry> entry = NewEntry(std::move(reader));
  if (entry == nullptr) {
    return 0;
  }
  Table& table = TheTable();
  try {
    std::lock_guard<std::mutex> hold(table.lock);
    const uintptr_t handle = table.next;
    if (handle == 0) {
      return 0;
    }
    table.entries.emplace(handle, std::move(entry));
    table.next = handle == std::numeric_limits<uintptr_t>::max() ? 0 : handle + 1;
    return handle;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

ReaderLease FindReader(uintptr_t handle) {
  std::shared_ptr<ReaderEntry> entry = FindEntry(handle);
  if (entry == nullptr) {
    return ReaderLease();
  }
  ReaderLease lease(std::move(entry));
  // A close may have run between the lookup and the lock: its reader is then gone.
  return lease.operator->() != nullptr ? std::move(lease) : ReaderLease();
}

void CloseReader(uintptr_t handle) {
  Table& table = TheTable();
  std::shared_ptr<ReaderEntry> entry;
  {
    std::lock_guard<std::mutex> hold(table.lock);
    const auto found = table.entries.find(handle);
    if (found == table.entries.end()) {
      return;
    }
    entry = std::move(found->second);
    table.entries.erase(found);
  }
  std::unique_ptr<Reader> reader;
  {
    std::lock_guard<std::mutex> hold(entry->lock);
    reader = std::move(entry->reader);
  }
  // <-- freed outside the lock: a call that waited on it finds the reader gone and returns
}

}  // namespace Sonfold
