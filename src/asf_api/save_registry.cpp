// The table of live saves behind the host's handles. Static, zero-initialised
// storage: loading the library runs no code for it.
#include "asf_api/save_registry.h"

#include "save/asf_saver.h"

#include <atomic>
#include <cstdint>

namespace {

// 4096 slots: more saves at once than any host runs (each has its writer's
// threads and an open file). A handle is the slot's index in the low bits
// and the slot's generation, from 1, above them; with 32-bit handles that is
// about a million saves per slot, four thousand million in all.
constexpr unsigned kSlotBits = 12;
constexpr uintptr_t kSlots = uintptr_t{1} << kSlotBits;
constexpr uintptr_t kSlotMask = kSlots - 1;
constexpr uintptr_t kMaxGeneration = UINTPTR_MAX >> kSlotBits;

struct Slot {
  // The handle the slot's save answers to; 0 while the slot holds no save.
  std::atomic<uintptr_t> live{0};
  std::atomic<AsfSaver*> save{nullptr};
  // Set while a start or a save owns the slot; generation and lastGeneration
  // are touched only by that owner.
  std::atomic<bool> busy{false};
  uintptr_t generation = 0;      // of the last handle given out, 0 before the first
  uintptr_t lastGeneration = 0;  // tests only; 0: kMaxGeneration
};

Slot slots[kSlots];
// Where the next reservation starts looking, so the slots age evenly.
std::atomic<uintptr_t> nextSlot{0};
std::atomic<int> liveSaves{0};

uintptr_t LastGeneration(const Slot& slot) {
  return slot.lastGeneration ? slot.lastGeneration : kMaxGeneration;
}

Slot* SlotOf(uintptr_t handle) { return handle ? &slots[handle & kSlotMask] : nullptr; }

uintptr_t Reserve() {
  const uintptr_t start = nextSlot.fetch_add(1, std::memory_order_relaxed);
  for (uintptr_t k = 0; k < kSlots; ++k) {
    const uintptr_t index = (start + k) & kSlotMask;
    Slot& slot = slots[index];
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
  if (Slot* slot = SlotOf(handle)) slot->busy.store(false, std::memory_order_release);
}

}  // namespace

SaveHandle::SaveHandle() noexcept : handle_(Reserve()) {}

SaveHandle::~SaveHandle() { Unreserve(handle_); }

AsfSaver* SaveHandle::Publish(std::unique_ptr<AsfSaver> save) noexcept {
  if (!handle_ || !save) return nullptr;
  Slot& slot = *SlotOf(handle_);
  slot.save.store(save.release(), std::memory_order_relaxed);
  liveSaves.fetch_add(1, std::memory_order_relaxed);
  // The saver is in place before the handle finds it.
  slot.live.store(handle_, std::memory_order_release);
  const uintptr_t handle = handle_;
  handle_ = 0;  // the slot stays busy until the save is taken back
  return reinterpret_cast<AsfSaver*>(handle);
}

AsfSaver* FindSave(AsfSaver* handle) noexcept {
  const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
  Slot* slot = SlotOf(value);
  if (!slot || slot->live.load(std::memory_order_acquire) != value) return nullptr;
  return slot->save.load(std::memory_order_relaxed);
}

std::unique_ptr<AsfSaver> TakeSave(AsfSaver* handle) noexcept {
  const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
  Slot* slot = SlotOf(value);
  if (!slot) return nullptr;
  uintptr_t expected = value;
  // One atomic step decides which of two ends of one handle gets the save.
  if (!slot->live.compare_exchange_strong(expected, 0, std::memory_order_acq_rel)) return nullptr;
  std::unique_ptr<AsfSaver> save(slot->save.exchange(nullptr, std::memory_order_relaxed));
  liveSaves.fetch_sub(1, std::memory_order_relaxed);
  slot->busy.store(false, std::memory_order_release);
  return save;
}

namespace asf_test {
void LimitSaveGenerations(uintptr_t left) {
  for (Slot& slot : slots) {
    slot.lastGeneration = left == 0 ? 0
                          : slot.generation > kMaxGeneration - left ? kMaxGeneration
                                                                     : slot.generation + left;
  }
}
int LiveSaveCount() { return liveSaves.load(); }
}  // namespace asf_test
