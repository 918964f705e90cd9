// What every transfer mode shares: the chunk places, an area read into
// bytes with its progress text, and the lines every mode says.
#include "TransferArea.h"

#include <algorithm>

#include "Interrupt.h"

// Turns an area and an offset into the place of a chunk, ties each chunk to its bytes and note,
// and reads whole areas through Commands while showing progress. The areas from AreasOf point at
// the run's file names and the caller's images, so both must outlive them. ReadInto sizes and
// fills the buffers, and the chunk lists point into such buffers. Progress and Screen share one
// switch, ProgressToErr, which sends their text to standard error instead of standard output.
TAreas AreasOf(const TRunState& run, TPairImages& images, int32_t framSize) {
  const TAreaMap& nvr = TDeviceMemory::kNvr;
  const TAreaMap& fram = TDeviceMemory::kFram;
  return {{nvr.Name, TDeviceMemory::kNvrSize, nvr.Base, nvr.ReadSel, &run.NFName, &images.Nvr},
          {fram.Name, framSize, fram.Base, fram.ReadSel, &run.FFName, &images.Fram}};
}

TChunkPlace ReadPlace(const TArea& area, int32_t offs) {
  return {area.Name, area.ReadSel, area.Base + offs, offs, ChunkSize(area.Size, offs)};
}

// Both areas are written with the same selector, so only the base address tells them apart.
TChunkPlace WritePlace(const TArea& area, int32_t offs) {
  return {area.Name, TDeviceMemory::kWriteSel, area.Base + offs, offs, ChunkSize(area.Size, offs)};
}

// The NVR's write addresses are FRAM addresses on a 64 KiB device.
TChunkPlace ReadBackPlace(const TArea& area, int32_t offs, int32_t framSize) {
  TChunkPlace place = ReadPlace(area, offs);
  // Reading with the NVR's own selector here would look at memory the write did not reach, and the
  // comparison would say nothing about it.
  if (area.IsNvr() && NvrWritesReachFram(framSize)) place.Sel = TDeviceMemory::kWriteSel;
  return place;
}

namespace {

// The result holds pointers into bytes and notes: both must already cover the whole area, and
// neither may be resized while the list is in use.
template <class Place>
std::vector<THeldChunk> Chunks(const TArea& area, std::vector<uint8_t>& bytes, TChunkNotes& notes, Place place) {
  std::vector<THeldChunk> chunks;
  for (int32_t offs = 0; offs < area.Size; offs += TDeviceMemory::kChunk) {
    chunks.push_back({place(offs), bytes.data() + offs, &notes[ChunkIndex(offs)], WritePlace(area, offs)});
  }
  return chunks;
}

}  // namespace

std::vector<THeldChunk> HeldChunks(const TArea& area, std::vector<uint8_t>& bytes, TChunkNotes& notes) {
  return Chunks(area, bytes, notes, [&area](int32_t offs) { return ReadPlace(area, offs); });
}

std::vector<THeldChunk> WrittenChunks(const TArea& area, std::vector<uint8_t>& bytes, TChunkNotes& notes,
                                      int32_t framSize) {
  return Chunks(area, bytes, notes, [&](int32_t offs) { return ReadBackPlace(area, offs, framSize); });
}

// more must not be chunks itself: a vector cannot insert a range of its own elements.
void Append(std::vector<THeldChunk>& chunks, const std::vector<THeldChunk>& more) {
  chunks.insert(chunks.end(), more.begin(), more.end());
}

// Done has no outcome of its own and would come out as LinkFailed, so call this only once a
// command has stopped the run.
TTransferOutcome FromAsked(TAsked asked) {
  switch (asked) {
    case TAsked::Interrupted: return TTransferOutcome::Interrupted;
    case TAsked::Moved: return TTransferOutcome::Spliced;
    case TAsked::Done:
    case TAsked::Failed: break;
  }
  return TTransferOutcome::LinkFailed;
}

TImageRecord AreaRecord(const TArea& area) {
  const std::vector<uint8_t>& bytes = area.Image->Bytes;
  // An image longer than the area is cut to it, and a shorter one is taken whole, never read past
  // its end.
  const auto size = std::min(bytes.size(), static_cast<std::size_t>(area.Size));
  return ImageRecordOf(*area.File,
                       std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size)));
}

TAsked TTransferShared::ReadInto(const TArea& area, const char* verb, TReadFor purpose, std::vector<uint8_t>& bytes,
                                 TChunkNotes& notes, int32_t& done) {
  // After an early stop the unread rest stays zero, which looks like data; only done tells how
  // much was really read.
  bytes.assign(static_cast<std::size_t>(area.Size), 0);
  notes.assign(ChunkCount(area.Size), {});
  for (done = 0; done < area.Size;) {
    const TChunkPlace place = ReadPlace(area, done);
    TChunkNote& note = notes[ChunkIndex(done)];
    const TAsked asked = purpose == TReadFor::Keeping ? Commands.Read(place, bytes.data() + done, note)
                                                      : Commands.ReadToCompare(place, bytes.data() + done, note);
    // done still names the chunk that failed, and the progress line is left open for
    // EndProgressLine.
    if (asked != TAsked::Done) return asked;
    done += place.Count;
    Progress(verb, done, area.Size, false);
  }
  // Shows the full count once more, this time with the newline that ends the line.
  Progress(verb, area.Size, area.Size, true);
  return TAsked::Done;
}

void TTransferShared::Progress(const char* verb, int32_t offs, int32_t size, bool final) const {
  // The undo read's progress goes to standard error: chunk by chunk on a
  // terminal, as standard output shows a read; a file or a pipe (or a
  // console the run cannot tell from one) takes whole lines, where each
  // area ended and every few seconds on the way.
  if (ProgressToErr) {
    const std::string text = std::string(verb) + " " + std::to_string(offs) + " bytes of " + std::to_string(size);
    if (Console.ErrProgress) {
      Console.ErrProgress("\r" + text + " " + (final ? "\n" : ""));
    } else if (ErrLine.Due(final)) {
      Screen(text + "\n");
    }
    return;
  }
  Screen("\r" + std::string(verb) + " " + std::to_string(offs) + " bytes of " + std::to_string(size) + " " +
         (final ? "\n" : ""));
}

void TTransferShared::Screen(const std::string& text) const {
  // Without ErrOut the text is dropped, not diverted to standard output.
  if (ProgressToErr && Console.ErrOut) {
    Console.ErrOut(text);
  } else if (!ProgressToErr) {
    Console.Out(text);
  }
}

void TTransferShared::StartErrProgress() {
  ErrLine.Said();
  ProgressToErr = true;
}

void TTransferShared::EndProgressLine(int32_t offs) const {
  // At offset 0 no chunk has been shown, so a newline would only leave an empty line.
  if (offs > 0 && !ProgressToErr) Screen("\n");
}

std::string TTransferShared::InterruptedText() const {
  return "Interrupted (" + InterruptName(Commands.StopSignal()) + "): the run stopped after the exchange in flight";
}

void TTransferShared::SayInterrupted(const std::string& what) const {
  Console.Reason(InterruptedText() + ", " + what + ".");
}

// Checks nothing and prints nothing: it fills the record, and is true only before the first write.
void TTransferShared::NothingWritten() {
  Record.DeviceState = "Nothing was written to the device: it holds its earlier memory";
}

void TTransferShared::SayNothingReplaced(const std::string& then) const {
  // A non-empty then must bring its own full stop, as none is added after it.
  Console.Reason("Nothing was replaced: " + Unchanged() + (then.empty() ? "." : "; " + then));
}

std::string TTransferShared::Unchanged() const {
  return Run.NFName + " and " + Run.FFName + " are as they were (no temporary file is left)";
}

void TTransferShared::Say(const std::string& line) const {
  if (!line.empty()) Console.Note(line);
}
