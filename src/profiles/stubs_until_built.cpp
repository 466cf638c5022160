// Placeholders for the operations not built yet.
#include "asf_api/operations.h"
