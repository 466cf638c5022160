// The built-in runtime behind the creation functions.
#include "runtime_factories.h"
#include "runtime_seam.h"

const wm::Runtime& wm::BuiltinRuntime() {
  static const Runtime runtime = {rt::CreateWriter, rt::CreateProfileManager, rt::CreateIndexer,
                                  rt::CreateEditor};
  return runtime;
}
