// Mode R: the device's memory read into the two image files.
#pragma once

#include "TransferArea.h"

// Both areas read, each image written beside its target as it is
// complete, and moved into place only when both are: a failed or
// interrupted read leaves the earlier pair as it was.
TTransferOutcome RunBackup(TTransferShared& shared, const TAreas& areas);
