// The table of live saves behind the host's handles. Static, zero-initialised
// storage: loading the library runs no code for it.
#include "asf_api/save_registry.h"

#include "save/asf_saver.h"
#include "platform/thread_sync.h"

#include <atomic>
#include <cstdint>
#include <mutex>

// 4096 slots: more saves at once than any host runs (each has its writer's
// threads and an open file). A handle is the slot's index in the low bits
// and the slot's generation, from 1, above them; with 32-bit handles that is
// about a million saves per slot, four thousand million in all. Each slot has
// a cache line of its own: saves started one after the other sit in
// neighbouring slots, and their calls on different threads must not contend.
struct alignas(64) SaveSlot {
  // The handle the slot's save answers to; 0 while the slot holds no save.
  std::atomic<uintptr_t> live{0};
  std::atomic<AsfSaver*> save{nullptr};
  // Calls inside the slot's save, and callers that are checking whether their
  // handle is the slot's (they let go at once when it is not).
  std::atomic<unsigned> leases{0};
  // Set while an end waits for the leases to go: the last one to go wakes it.
  std::atomic<bool> ending{false};
  // Set while a start or a save owns the slot; generation and lastGeneration
  // are touched only by that owner.
  std::atomic<bool> busy{false};
  uintptr_t generation = 0;      // of the last handle given out, 0 before the first
  uintptr_t lastGeneration = 0;  // tests only; 0: kMaxGeneration
};

namespace {

constexpr unsigned kSlotBits = 12;
constexpr uintptr_t kSlots = uintptr_t{1} << kSlotBits;
constexpr uintptr_t kSlotMask = kSlots - 1;
constexpr uintptr_t kMaxGeneration = UINTPTR_MAX >> kSlotBits;

SaveSlot slots[kSlots];
// Where the next reservation starts looking, so the slots age evenly.
std::atomic<uintptr_t> nextSlot{0};
std::atomic<int> liveSaves{0};

// Where an end waits for the last lease of its save. One for all slots: ends
// that find a call still inside are rare, and a wake-up checks its own slot.
// Made at the first such end, so that loading the library runs no code.
struct EndWait {
  wm::Mutex mutex;
  wm::ConditionVariable leasesGone;
};
EndWait& TheEndWait() {
  static EndWait wait;
  return wait;
}

uintptr_t LastGeneration(const SaveSlot& slot) {
  return slot.lastGeneration ? slot.lastGeneration : kMaxGeneration;
}

SaveSlot* SlotOf(uintptr_t handle) { return handle ? &slots[handle & kSlotMask] : nullptr; }

uintptr_t Reserve() {
  const uintptr_t start = nextSlot.fetch_add(1, std::memory_order_relaxed);
  for (uintptr_t k = 0; k < kSlots; ++k) {
    const uintptr_t index = (start + k) & kSlotMask;
    SaveSlot& slot = slots[index];
    if (slot.busy.exchange(true, std::memory_order_acquire)) continue;
    if (slot.generation >= LastGeneration(slot)) {
      // Every handle of this slot has been given out once: it stays unused.
      slot.busy.store(false, std::memory_order_release);
      continue;
    }
    ++slot.generation;
    return (slot.generation << kSlotBits) | index;
  }
  return 0;
}

void Unreserve(uintptr_t handle) {
  if (SaveSlot* slot = SlotOf(handle)) slot->busy.store(false, std::memory_order_release);
}

// The lease count and the handle are a pair that a caller and an end each
// write one of and read the other: both sides use sequentially consistent
// steps, so at least one of them sees what the other wrote. Either the caller
// sees the handle ended and lets go, or the end sees the caller's lease and
// waits for it.
void Let(SaveSlot& slot) {
  if (slot.leases.fetch_sub(1) == 1 && slot.ending.load()) {
    // Under the lock, so that the end cannot miss the wake between its look
    // at the count and its wait.
    EndWait& wait = TheEndWait();
    std::lock_guard<wm::Mutex> lock(wait.mutex);
    wait.leasesGone.notify_all();
  }
}

void WaitForLeases(SaveSlot& slot) {
  slot.ending.store(true);
  if (slot.leases.load() != 0) {
    EndWait& wait = TheEndWait();
    std::unique_lock<wm::Mutex> lock(wait.mutex);
    wait.leasesGone.wait(lock, [&] { return slot.leases.load() == 0; });
  }
  slot.ending.store(false);
}

}  // namespace

SaveHandle::SaveHandle() noexcept : handle_(Reserve()) {}

SaveHandle::~SaveHandle() { Unreserve(handle_); }

AsfSaver* SaveHandle::Publish(std::unique_ptr<AsfSaver> save) noexcept {
  if (!handle_ || !save) return nullptr;
  SaveSlot& slot = *SlotOf(handle_);
  slot.save.store(save.release(), std::memory_order_relaxed);
  liveSaves.fetch_add(1, std::memory_order_relaxed);
  // The saver is in place before the handle finds it.
  slot.live.store(handle_, std::memory_order_release);
  const uintptr_t handle = handle_;
  handle_ = 0;  // the slot stays busy until the save is taken back
  return reinterpret_cast<AsfSaver*>(handle);
}

SaveLease::SaveLease(AsfSaver* handle) noexcept {
  const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
  SaveSlot* slot = SlotOf(value);
  if (!slot) return;
  slot->leases.fetch_add(1);
  if (slot->live.load() != value) {
    Let(*slot);
    return;
  }
  // The handle is live and holds its place: no end can take the save now.
  slot_ = slot;
  save_ = slot->save.load(std::memory_order_relaxed);
}

SaveLease::~SaveLease() {
  if (slot_) Let(*slot_);
}

std::unique_ptr<AsfSaver> TakeSave(AsfSaver* handle) noexcept {
  const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
  SaveSlot* slot = SlotOf(value);
  if (!slot) return nullptr;
  uintptr_t expected = value;
  // One atomic step ends the handle: it decides which of two ends of one
  // handle gets the save, and no lease taken after it finds the save.
  if (!slot->live.compare_exchange_strong(expected, 0)) return nullptr;
  WaitForLeases(*slot);
  std::unique_ptr<AsfSaver> save(slot->save.exchange(nullptr, std::memory_order_relaxed));
  liveSaves.fetch_sub(1, std::memory_order_relaxed);
  slot->busy.store(false, std::memory_order_release);
  return save;
}

namespace asf_test {
AsfSaver* FindSave(AsfSaver* handle) noexcept {
  const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
  SaveSlot* slot = SlotOf(value);
  if (!slot || slot->live.load(std::memory_order_acquire) != value) return nullptr;
  return slot->save.load(std::memory_order_relaxed);
}
void LimitSaveGenerations(uintptr_t left) {
  for (SaveSlot& slot : slots) {
    slot.lastGeneration = left == 0 ? 0
                          : slot.generation > kMaxGeneration - left ? kMaxGeneration
                                                                     : slot.generation + left;
  }
}
int LiveSaveCount() { return liveSaves.load(); }
}  // namespace asf_test
