// The runtime's methods stop exceptions with the platform's one guard
// (exception_guard.h): rt::Guarded is that same function, not another.
#pragma once

#include "platform/exception_guard.h"

namespace rt {

using wm::Guarded;

}  // namespace rt
