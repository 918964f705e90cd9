// How a transfer ended, and the two images it moves: what the run, the
// transfer and each mode's sequence share.
#pragma once

#include <string>

#include "ImageFile.h"

// How a transfer ended, named for what happened. Each failure has printed
// its own message and reason; the run adds its line (see RunMemxfr).
enum class TTransferOutcome {
  Done,         // both areas moved (and read back alike, with Verify)
  LinkFailed,   // a command failed on the link or the device, or its answer was of no use
  InputImage,   // an image to be written could not be read: nothing was sent
  OutputImage,  // an image read could not be saved; the other area was still moved
  Verify,       // what was read back (or compared, mode V) differs from the image
  WrongModel,   // the FRAM image is the other model's size: refused before the first write
  Spliced,      // after the connection was made again the device answered otherwise than before
  Interrupted,  // the operator asked the run to stop; it said where things stand
};

// The two images of a run: loaded before the port is opened in modes W and
// V (and then only these bytes are checked and sent), read from the device
// in mode R.
struct TPairImages {
  TImage Nvr, Fram;
  std::string NvrUnread, FramUnread;  // why each could not be read; empty: read
};
