// Mode V: the device read and compared with both images; nothing is
// written anywhere.
#pragma once

#include "TransferArea.h"

TTransferOutcome RunComparison(TTransferShared& shared, const TAreas& areas);
