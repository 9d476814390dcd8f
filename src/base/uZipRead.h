#pragma once

#include "uBytes.h"

#include <zip.h>

// Everything an in-memory archive source holds, typically what zip_close
// wrote into it. Throws Exception with libzip's message on failure.
TBytes ReadWholeSource(zip_source_t *ASource);
