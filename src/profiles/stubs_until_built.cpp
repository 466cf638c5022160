// Placeholders for the operations not built yet.
#include "asf_api/operations.h"
AsfSaver* StartCustomSave(AsfCustomParams*) noexcept { return nullptr; }
