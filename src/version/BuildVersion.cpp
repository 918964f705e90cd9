/*
 * Gives callers the build's version text through one plain function.
 */
#include "BuildVersion.h"

#include "BuildStamp.h"

const char* BuildVersionText() { return MEMXFR_VERSION_TEXT; }
