// How many processors this process may run on: the affinity the host (or a
// tool such as taskset) gave it, not the machine's count, so the runtime
// sizes its threads to what it really has.
#pragma once

namespace wm {

// At least 1.
unsigned UsableProcessors() noexcept;

}  // namespace wm
