// The version of this build, for fault reports.
#pragma once

// "1.0.0", or "1.0.0 (commit 0123456789ab)" when built from a git checkout
// ("-dirty" when the checkout had uncommitted changes).
const char* BuildVersionText();
