#include "platform/memory/freed_memory.h"

#include <malloc.h>

namespace kestrova::memory {

void giveFreedMemoryBack() { malloc_trim(0); }

}  // namespace kestrova::memory
