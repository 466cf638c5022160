// Process-wide state shared by the exports: the first failure code and the
// default save. Both start zeroed when the library is loaded.
#pragma once

struct AsfSaver;

// Stores code when no code is stored yet (one atomic step: saves on several
// threads may fail at once). The first code of the process stays.
void RecordFailCode(int code);
// The first failure code recorded, 0 when none. Internal: tests read it, no
// operation decides anything by it.
int GetFailCode();

// The default save of SaveAsfStart, or null. Not locked: the host must not use
// the default-save exports from two threads at once.
AsfSaver*& DefaultSave();

namespace asf_test {
// Tests only: forget the recorded code and the default save, as a fresh load.
void ResetLibraryState();
}
