// The live saves, by handle. The host's AsfSaver* is not the object's address
// but a number that names a slot of a fixed table and the slot's generation:
// a handle that was ended, or never given out, finds nothing, also when a
// later save lives in the same slot or at the same address. A slot's
// generation only grows, so no handle is given out twice while the library
// is loaded; a slot whose generations are used up is never used again.
//
// Every call that takes a handle holds a lease on its save for as long as it
// runs, and an end waits for the leases already taken before it destroys the
// save. So a host that ends a save on one thread while another thread still
// calls into it gets 0 from the late calls, and no call ever reaches a freed
// save. Taking a lease is a few atomic steps on the handle's own slot, no
// lock: deliveries of different saves on different threads never meet.
#pragma once

#include <cstdint>
#include <memory>

class AsfSaver;
struct SaveSlot;

// A handle set aside for a save that is being started. It becomes the save's
// handle with Publish; a start that fails lets it go unused, and it is never
// given out again.
class SaveHandle {
 public:
  SaveHandle() noexcept;  // reserves a handle; none when every slot is taken
  ~SaveHandle();
  SaveHandle(const SaveHandle&) = delete;
  SaveHandle& operator=(const SaveHandle&) = delete;

  explicit operator bool() const noexcept { return handle_ != 0; }
  // From here on the handle finds `save`, which the registry owns until
  // TakeSave hands it back. Returns the handle for the host (null when
  // nothing was reserved or `save` is null, `save` then destroyed).
  AsfSaver* Publish(std::unique_ptr<AsfSaver> save) noexcept;

 private:
  uintptr_t handle_ = 0;
};

// The save a handle names, held alive for the lease's life; empty for a null,
// unknown or ended handle. A lease lives for one call into the library.
class SaveLease {
 public:
  explicit SaveLease(AsfSaver* handle) noexcept;
  ~SaveLease();
  SaveLease(const SaveLease&) = delete;
  SaveLease& operator=(const SaveLease&) = delete;

  explicit operator bool() const noexcept { return save_ != nullptr; }
  AsfSaver* operator->() const noexcept { return save_; }
  AsfSaver& operator*() const noexcept { return *save_; }

 private:
  SaveSlot* slot_ = nullptr;  // whose lease count this lease holds a place in
  AsfSaver* save_ = nullptr;
};

// Ends the handle and hands its save over; null for a null, unknown or ended
// handle. Of two calls with one handle only the first gets the save. From its
// first step no new lease finds the save; it returns once every lease taken
// before has been let go.
std::unique_ptr<AsfSaver> TakeSave(AsfSaver* handle) noexcept;

namespace asf_test {
// Tests only: the save a handle names, without a lease (null for a null,
// unknown or ended handle).
AsfSaver* FindSave(AsfSaver* handle) noexcept;
// Tests only: from now on each slot gives out at most `left` more handles, as
// if it had given out all the others already; 0 puts the real limit back.
void LimitSaveGenerations(uintptr_t left);
// Tests only: saves that have a handle now.
int LiveSaveCount();
}  // namespace asf_test
