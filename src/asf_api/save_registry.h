// The live saves, by handle. The host's AsfSaver* is not the object's address
// but a number that names a slot of a fixed table and the slot's generation:
// a handle that was ended, or never given out, finds nothing, also when a
// later save lives in the same slot or at the same address. A slot's
// generation only grows, so no handle is given out twice while the library
// is loaded; a slot whose generations are used up is never used again.
//
// One lookup per call and no lock: starts and ends of different saves on
// different threads meet only in atomic steps on their own slots.
#pragma once

#include <cstdint>
#include <memory>

class AsfSaver;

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

// The save a handle names, or null for a null, unknown or ended handle. The
// saver stays the registry's.
AsfSaver* FindSave(AsfSaver* handle) noexcept;
// Ends the handle and hands its save over; null for a null, unknown or ended
// handle. Of two calls with one handle only the first gets the save.
std::unique_ptr<AsfSaver> TakeSave(AsfSaver* handle) noexcept;

namespace asf_test {
// Tests only: from now on each slot gives out at most `left` more handles, as
// if it had given out all the others already; 0 puts the real limit back.
void LimitSaveGenerations(uintptr_t left);
// Tests only: saves that have a handle now.
int LiveSaveCount();
}  // namespace asf_test
