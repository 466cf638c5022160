// The built-in runtime behind the creation functions: linking this file in
// registers it with the seam. It is built as an object library of its own
// (asfsave_builtin_runtime), so whatever links it always gets the
// registration, and the runtime library itself needs nothing from the seam's
// creation functions.
#include "runtime/runtime_factories.h"
#include "platform/runtime_seam.h"

namespace {

constexpr wm::Runtime kBuiltinRuntime = {rt::CreateWriter, rt::CreateProfileManager, rt::CreateIndexer,
                                         rt::CreateEditor};

// Only stores a pointer: safe in a DLL's load, before any export is called.
const bool registered = (wm::RegisterBuiltinRuntime(&kBuiltinRuntime), true);

}  // namespace
