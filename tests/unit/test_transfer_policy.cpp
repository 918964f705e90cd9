// The transfer's policy over the fake line, with a small device behind it
// that answers every request from its memory unless the row's fault says
// otherwise: which commands are asked again, which failures end the
// transfer, how many attempts a command gets, when a noisy line makes every
// chunk confirmed by a second reading (and every write read back), what an
// interrupted or failed restore says about the device, mode V, and that the
// images are checked before anything is written. The same rows then run
// the whole run, to see each outcome reach its line and result code.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "DeviceMemory.h"
#include "Help.h"
#include "TextParse.h"
#include "Interrupt.h"
#include "LinkFixture.h"
#include "OpenLink.h"
#include "Run.h"
#include "Restore.h"
#include "Transfer.h"

namespace {

namespace fs = std::filesystem;

enum class TMode { Read, Write, Compare };

// The commands the device sees, by their codes on the wire.
enum class TCmd { GetInfo, ReadMem, WriteMem, GetExtError };

const char* WireCode(TCmd c) {
  switch (c) {
    case TCmd::GetInfo: return "02";
    case TCmd::ReadMem: return "91";
    case TCmd::WriteMem: return "97";
    case TCmd::GetExtError: return "06";
  }
  return "";
}

enum class TFault {
  None,
  Silent,       // no answer, not even after ENQ: the link's own 254
  Code,         // the reply carries the row's error code
  ExtAnswered,  // the row's code; the extended-error request is answered
  ExtSilent,    // the row's code; the extended-error request gets no answer
  Unusable,     // answered without an error code, but a data field too short
  BadCheck,     // a reply whose check characters are wrong
  WrongData,    // a read answered with other bytes, under right check characters
  WrongStore,   // a write stored with its first byte changed, and answered well
  Reconnected,  // no answer: the connection ended and is made again to the same device
  Swapped,      // no answer: the connection is made again, to a device with other memory
};

enum class TImages {
  Good,         // write mode: both images whole
  NoNvr,        // write mode: no NVR image
  ShortFram,    // write mode: a FRAM image of 1000 bytes
  SmallFram,    // write mode: a FRAM image of 32768 bytes
  NvrIsFolder,  // read mode: the NVR file's name is a folder's
  Device,       // mode V: images equal to the device's memory
  OtherModel,   // write mode and V: a FRAM image of 65536 bytes (the other model's)
};

struct PolicyRow {
  const char* name;
  TMode mode = TMode::Read;
  // The fault: the requests of one command, from its `from`th (from 0) on,
  // `times` of them in a row.
  TCmd at = TCmd::ReadMem;
  int from = 10;
  int times = 1;
  TFault fault = TFault::None;
  int code = 0;
  const char* info = "600";  // the information reply's second field
  int attempts = 10;         // ChunkAttempts
  bool verify = false;       // Verify
  bool force = false;        // ForceOtherModel
  TImages images = TImages::Good;
  TLineCheck check = TLineCheck::Auto;  // LineCheck
  // A second fault, a read reply with wrong check characters, at this read
  // request (from 0), -1 for none: noise seen before or after the first.
  int badCheckAt = -1;
  // The operator asks the run to stop once this many requests were sent
  // (0: never).
  std::size_t stopAfter = 0;
  // What is expected.
  TTransferOutcome outcome = TTransferOutcome::Done;
  int reads = 0;   // memory read requests sent
  int writes = 0;  // memory write requests sent
  int ext = 0;     // extended-error requests sent
  int infos = 1;   // size queries sent
  // Standard output exactly, "{NVR}" and "{FRAM}" standing for the files.
  std::string out = "";
  const char* reason = "";  // a part of what standard error says
  // The run refuses before the port is opened (an output that cannot be
  // created, an image that cannot fill its area): standard output then
  // holds only this line.
  const char* refusedEarly = nullptr;
};

void PrintTo(const PolicyRow& row, std::ostream* os) { *os << row.name; }

// "\rReaded 64 bytes of 4096 " and on, up to upTo bytes.
std::string Steps(const char* verb, int size, int upTo) {
  std::string s;
  for (int k = 64; k <= upTo; k += 64) s += "\r" + std::string(verb) + " " + std::to_string(k) + " bytes of " +
                                          std::to_string(size) + " ";
  return s;
}

// The whole output of one area moved (or read back).
std::string Area(const char* heading, const char* verb, const char* name, int size) {
  return std::string(heading) + " " + name + " ...\n" + Steps(verb, size, size) + "\r" + verb + " " +
         std::to_string(size) + " bytes of " + std::to_string(size) + " \n";
}
std::string Area(TMode mode, const char* name, int size) {
  switch (mode) {
    case TMode::Read: return Area("Reading", "Readed", name, size);
    case TMode::Write: return Area("Writing", "Writed", name, size);
    case TMode::Compare: return Area("Verifying", "Verified", name, size);
  }
  return "";
}

const std::string kReadAll = Area(TMode::Read, "NVR", 4096) + Area(TMode::Read, "FRAM", 32768);
const std::string kWriteAll = Area(TMode::Write, "NVR", 4096) + Area(TMode::Write, "FRAM", 32768);
const std::string kReadStops = "Reading NVR ...\n" + Steps("Readed", 4096, 640);
const std::string kWriteStops = "Writing NVR ...\n" + Steps("Writed", 4096, 640);
const std::string kCompareAll = Area(TMode::Compare, "NVR", 4096) + Area(TMode::Compare, "FRAM", 32768);

// Reads of a whole transfer at 32 KiB of FRAM; one more for a chunk asked again.
constexpr int kReads = 64 + 512;
constexpr int kWrites = 64 + 512;

const PolicyRow kRows[] = {
    // The size query.
    {.name = "info_600_gives_32k", .reads = kReads, .out = kReadAll},
    {.name = "info_599_gives_64k", .info = "599", .reads = 64 + 1024,
     .out = Area(TMode::Read, "NVR", 4096) + Area(TMode::Read, "FRAM", 65536)},
    // A request met by silence, its ENQ too, and answered when sent again
    // was lost on the line: noise, and every chunk is confirmed.
    {.name = "info_silent_asked_again", .at = TCmd::GetInfo, .from = 0, .fault = TFault::Silent, .reads = 2 * kReads,
     .infos = 3, .out = kReadAll,
     .reason = "1 request that reached the device damaged); every chunk was confirmed by a second reading"},
    {.name = "info_silent_bounded", .at = TCmd::GetInfo, .from = 0, .times = 100, .fault = TFault::Silent,
     .outcome = TTransferOutcome::LinkFailed, .infos = 10,
     .reason = "The size query (information request) gave no usable answer in 10 attempts (ChunkAttempts); the "
               "last: code 254"},
    {.name = "info_code_3_ends", .at = TCmd::GetInfo, .from = 0, .fault = TFault::Code, .code = 3,
     .outcome = TTransferOutcome::LinkFailed,
     .reason = "The size query (information request) failed: the device answered with error code 3 (03h)"},
    {.name = "info_without_size", .info = "lots", .outcome = TTransferOutcome::LinkFailed, .infos = 10,
     .reason = "the device's information reply holds no memory size"},

    // Reads: asked again at 240 and up, ended below.
    {.name = "read_silent_asked_again", .fault = TFault::Silent, .reads = 2 * kReads + 1, .infos = 2, .out = kReadAll,
     .reason = "1 request that reached the device damaged); every chunk was confirmed by a second reading"},
    {.name = "read_code_240_asked_again", .fault = TFault::Code, .code = 240, .reads = kReads + 1, .out = kReadAll},
    {.name = "read_code_239_ends", .fault = TFault::Code, .code = 239, .outcome = TTransferOutcome::LinkFailed,
     .reads = 11, .out = kReadStops,
     .reason = "The read of 64 bytes of NVR at offset 640 failed: the device answered with error code 239 (EFh)"},
    {.name = "read_code_3_ends", .fault = TFault::Code, .code = 3, .outcome = TTransferOutcome::LinkFailed,
     .reads = 11, .out = kReadStops,
     .reason = "error code 3 (03h): Некорректный формат или параметр команды"},

    // Codes that say the request reached the device damaged: asked again,
    // and the line has shown noise, so every chunk is confirmed.
    {.name = "read_code_7_asked_again_and_confirmed", .fault = TFault::Code, .code = 7, .reads = 2 * kReads + 1,
     .infos = 2, .out = kReadAll, .reason = "1 request that reached the device damaged); every chunk was confirmed"},
    {.name = "read_code_5_asked_again", .fault = TFault::Code, .code = 5, .reads = 2 * kReads + 1, .infos = 2,
     .out = kReadAll, .reason = "every chunk was confirmed"},
    {.name = "read_code_7_bounded", .times = 100, .fault = TFault::Code, .code = 7, .attempts = 3,
     .outcome = TTransferOutcome::LinkFailed, .reads = 10 + 3, .out = kReadStops,
     .reason = "gave no usable answer in 3 attempts (ChunkAttempts); the last: the device answered with error code 7 "
               "(07h): Ошибка контрольной суммы в команде"},

    // Codes that call for the extended error: its outcome decides.
    {.name = "code_1_ext_answered_ends", .fault = TFault::ExtAnswered, .code = 1,
     .outcome = TTransferOutcome::LinkFailed, .reads = 11, .ext = 1, .out = kReadStops, .reason = "error code 1 (01h)"},
    {.name = "code_1_ext_silent_asked_again", .fault = TFault::ExtSilent, .code = 1, .reads = kReads + 1, .ext = 1,
     .out = kReadAll},
    {.name = "code_75_ext_answered_ends", .fault = TFault::ExtAnswered, .code = 75,
     .outcome = TTransferOutcome::LinkFailed, .reads = 11, .ext = 1, .out = kReadStops, .reason = "error code 75 (4Bh)"},
    {.name = "code_75_ext_silent_asked_again", .fault = TFault::ExtSilent, .code = 75, .reads = kReads + 1, .ext = 1,
     .out = kReadAll},
    {.name = "code_76_ext_answered_ends", .fault = TFault::ExtAnswered, .code = 76,
     .outcome = TTransferOutcome::LinkFailed, .reads = 11, .ext = 1, .out = kReadStops, .reason = "error code 76 (4Ch)"},
    {.name = "code_76_ext_silent_asked_again", .fault = TFault::ExtSilent, .code = 76, .reads = kReads + 1, .ext = 1,
     .out = kReadAll},
    {.name = "code_88_ext_answered_ends", .fault = TFault::ExtAnswered, .code = 88,
     .outcome = TTransferOutcome::LinkFailed, .reads = 11, .ext = 1, .out = kReadStops, .reason = "error code 88 (58h)"},
    {.name = "code_88_ext_silent_asked_again", .fault = TFault::ExtSilent, .code = 88, .reads = kReads + 1, .ext = 1,
     .out = kReadAll},

    // Unusable data is asked again; every chunk's attempts are bounded.
    {.name = "unusable_data_asked_again", .fault = TFault::Unusable, .reads = 2 * kReads + 1, .infos = 2,
     .out = kReadAll, .reason = "(1 reply spoiled); every chunk was confirmed"},
    {.name = "unusable_data_bounded", .times = 100, .fault = TFault::Unusable, .attempts = 3,
     .outcome = TTransferOutcome::LinkFailed, .reads = 10 + 3, .out = kReadStops,
     .reason = "The read of 64 bytes of NVR at offset 640 gave no usable answer in 3 attempts (ChunkAttempts); the "
               "last: the device answered without an error code, but its data field holds 2 characters"},
    {.name = "silence_bounded", .times = 100, .fault = TFault::Silent, .outcome = TTransferOutcome::LinkFailed,
     .reads = 10 + 10, .out = kReadStops, .reason = "no usable answer in 10 attempts (ChunkAttempts); the last: code 254"},
    {.name = "nine_silences_then_an_answer", .times = 9, .fault = TFault::Silent, .reads = 2 * kReads + 9, .infos = 2,
     .out = kReadAll, .reason = "9 requests that reached the device damaged); every chunk was confirmed"},

    // A noisy line: once a reply was spoiled, every chunk counts only when a
    // second reading agrees, the chunks read before it included; LineCheck
    // chooses when.
    {.name = "bad_check_confirms_every_chunk", .fault = TFault::BadCheck, .reads = 2 * kReads + 1, .infos = 2,
     .out = kReadAll, .reason = "(1 reply spoiled); every chunk was confirmed by a second reading"},
    {.name = "bad_check_with_line_check_off", .fault = TFault::BadCheck, .check = TLineCheck::Off,
     .reads = kReads + 1, .out = kReadAll},
    {.name = "line_check_always_on_a_clean_line", .check = TLineCheck::Always, .reads = 2 * kReads, .infos = 2,
     .out = kReadAll, .reason = "LineCheck = always: every chunk was confirmed by a second reading"},
    {.name = "wrong_data_caught_by_a_third_reading", .fault = TFault::WrongData, .check = TLineCheck::Always,
     .reads = 2 * kReads + 1, .infos = 2, .out = kReadAll, .reason = "(1 reply spoiled)"},
    {.name = "wrong_data_before_the_noise_caught_at_the_end", .from = 3, .fault = TFault::WrongData,
     .badCheckAt = 300, .reads = 2 * kReads + 1 + 1, .infos = 2, .out = kReadAll, .reason = "(2 replies spoiled)"},
    {.name = "refusal_on_a_noisy_line_asked_again", .fault = TFault::Code, .code = 3, .badCheckAt = 5,
     .reads = 2 * kReads + 2, .infos = 2, .out = kReadAll, .reason = "every chunk was confirmed"},
    {.name = "refusal_on_a_noisy_line_bounded", .times = 100, .fault = TFault::Code, .code = 3, .attempts = 4,
     .badCheckAt = 2, .outcome = TTransferOutcome::LinkFailed, .reads = 2 + 3 + 2 * 2 + 1 + 4,
     .out = "Reading NVR ...\n" + Steps("Readed", 4096, 320),
     .reason = "gave no usable answer in 4 attempts (ChunkAttempts); the last: the device answered with error code 3"},

    // Interrupted: the exchange in flight completes, no new one starts, and
    // the progress line gets its end.
    {.name = "read_interrupted", .stopAfter = 12, .outcome = TTransferOutcome::Interrupted, .reads = 11,
     .out = "Reading NVR ...\n" + Steps("Readed", 4096, 704) + "\n",
     .reason = "Interrupted ({SIGINT}): the run stopped after the exchange in flight, {NVR} and {FRAM} are as they "
               "were (no temporary file is left)."},

    // Mode V: the device compared with the images, nothing written.
    {.name = "compare_equal", .mode = TMode::Compare, .images = TImages::Device, .reads = kReads, .out = kCompareAll},
    // On a clean line only an area's first difference is read again; the
    // rest are counted as read.
    {.name = "compare_differs_confirmed", .mode = TMode::Compare, .outcome = TTransferOutcome::Verify,
     .reads = kReads + 2,
     .out = Area(TMode::Compare, "NVR", 4096) + "Error verifying NVR: differs at offset 0\n" +
            Area(TMode::Compare, "FRAM", 32768) + "Error verifying FRAM: differs at offset 0\n",
     .reason = "The device does not hold this backup: run mode W to restore it, or mode R to take a new backup."},
    {.name = "compare_wrong_data_not_a_difference", .mode = TMode::Compare, .fault = TFault::WrongData,
     .images = TImages::Device, .reads = kReads + 2, .infos = 2, .out = kCompareAll,
     .reason = "a chunk counted as different only when a second reading confirmed it"},

    // An image that cannot be saved does not stop the other area; neither
    // image is replaced. The run refuses such a name before it asks the
    // device anything.
    {.name = "nvr_image_unsaved", .images = TImages::NvrIsFolder, .outcome = TTransferOutcome::OutputImage,
     .reads = kReads,
     .out = Area(TMode::Read, "NVR", 4096) + "Error file <{NVR}> writing ...\n" + Area(TMode::Read, "FRAM", 32768),
     .reason = "Cannot write {NVR}: ", .refusedEarly = "Error file <{NVR}> writing ...\n"},

    // Writes: the same bytes to the same address asked again after a
    // passing failure; a refusal on a clean line ends the run, which says
    // what the device now holds.
    {.name = "write_all", .mode = TMode::Write, .writes = kWrites, .out = kWriteAll},
    {.name = "write_silent_asked_again", .mode = TMode::Write, .at = TCmd::WriteMem, .fault = TFault::Silent,
     .reads = kReads, .writes = kWrites + 1, .infos = 2, .out = kWriteAll,
     .reason = "1 request that reached the device damaged); once all were written, every chunk was read back"},
    {.name = "write_code_240_asked_again", .mode = TMode::Write, .at = TCmd::WriteMem, .fault = TFault::Code,
     .code = 240, .writes = kWrites + 1, .out = kWriteAll},
    {.name = "write_code_1_ext_silent_asked_again", .mode = TMode::Write, .at = TCmd::WriteMem,
     .fault = TFault::ExtSilent, .code = 1, .writes = kWrites + 1, .ext = 1, .out = kWriteAll},
    {.name = "write_silent_bounded", .mode = TMode::Write, .at = TCmd::WriteMem, .times = 100, .fault = TFault::Silent,
     .outcome = TTransferOutcome::LinkFailed, .writes = 10 + 10, .out = kWriteStops,
     .reason = "The write of 64 bytes of NVR at offset 640 gave no usable answer in 10 attempts (ChunkAttempts); the "
               "last: code 254"},
    {.name = "write_code_3_ends_and_says_where_the_device_stands", .mode = TMode::Write, .at = TCmd::WriteMem,
     .fault = TFault::Code, .code = 3, .outcome = TTransferOutcome::LinkFailed, .writes = 11, .out = kWriteStops,
     .reason = "NVR restored up to byte 640 of 4096; FRAM not restored yet; the device holds a mix of the image and "
               "its earlier memory: run the same command again to complete the restore."},
    {.name = "write_fails_in_the_fram", .mode = TMode::Write, .at = TCmd::WriteMem, .from = 64 + 359, .times = 100,
     .fault = TFault::Code, .code = 3, .outcome = TTransferOutcome::LinkFailed, .writes = 64 + 360,
     .out = Area(TMode::Write, "NVR", 4096) + "Writing FRAM ...\n" + Steps("Writed", 32768, 22976),
     .reason = "NVR restored; FRAM restored up to byte 22976 of 32768; the device holds a mix of the image and its "
               "earlier memory: run the same command again to complete the restore."},
    {.name = "write_interrupted", .mode = TMode::Write, .stopAfter = 12, .outcome = TTransferOutcome::Interrupted,
     .writes = 11, .out = "Writing NVR ...\n" + Steps("Writed", 4096, 704) + "\n",
     .reason = "Interrupted ({SIGINT}): the run stopped after the exchange in flight. NVR restored up to byte 704 of "
               "4096; FRAM not restored yet; the device holds a mix"},
    {.name = "write_to_64k_says_the_nvr_is_not_restored", .mode = TMode::Write, .info = "599", .writes = 64 + 1024,
     .out = Area(TMode::Write, "NVR", 4096) + Area(TMode::Write, "FRAM", 65536),
     .reason = "the NVR is not restored on this device"},

    // Writes on a noisy line: once all are written, every chunk read back
    // and compared, one that differs written again (and read back). They
    // used to be read back one by one as well, which the comparison at the
    // end makes redundant: 2 readings a chunk where 1 does.
    {.name = "write_code_7_reads_everything_back_at_the_end", .mode = TMode::Write, .at = TCmd::WriteMem,
     .fault = TFault::Code, .code = 7, .reads = kReads, .writes = kWrites + 1, .infos = 2,
     .out = kWriteAll, .reason = "every chunk was read back and compared with the images"},
    {.name = "write_stored_wrong_is_written_again", .mode = TMode::Write, .at = TCmd::WriteMem,
     .fault = TFault::WrongStore, .check = TLineCheck::Always, .reads = kReads + 1,
     .writes = kWrites + 1, .infos = 2, .out = kWriteAll, .reason = "(1 reply spoiled); once all were written"},

    // A 64 KiB device keeps its own NVR (the NVR's writes land in the
    // FRAM's top, which the FRAM image then writes): Verify compares the
    // FRAM the restore leaves, which covers them, and the restore completes.
    {.name = "verify_of_a_64_KiB_device_compares_its_fram", .mode = TMode::Write, .info = "599", .verify = true,
     .reads = 1024, .writes = 64 + 1024,
     .out = Area(TMode::Write, "NVR", 4096) + Area(TMode::Write, "FRAM", 65536) +
            Area("Verifying", "Verified", "FRAM", 65536),
     .reason = "the NVR is not restored on this device (it keeps its contents)"},
    // What is read back differs from the image.
    {.name = "verify_differs", .mode = TMode::Write, .at = TCmd::WriteMem, .fault = TFault::WrongStore,
     .verify = true, .check = TLineCheck::Off, .outcome = TTransferOutcome::Verify, .reads = 64, .writes = 64,
     .out = Area(TMode::Write, "NVR", 4096) + Area("Verifying", "Verified", "NVR", 4096) +
            "Error verifying NVR: differs at offset 640\n"},

    // A FRAM image of the other model's size: refused before the first
    // write unless forced; a longer image of another size keeps its warning
    // (LongImageTest); mode V compares its first bytes.
    {.name = "other_model_image_refused", .mode = TMode::Write, .images = TImages::OtherModel,
     .outcome = TTransferOutcome::WrongModel,
     .reason = "Refused: {FRAM} holds 65536 bytes, the FRAM of the other model, and this register's FRAM holds 32768: "
               "it is another register's backup. Nothing was written to the device."},
    {.name = "other_model_image_forced", .mode = TMode::Write, .force = true, .images = TImages::OtherModel,
     .writes = kWrites, .out = kWriteAll,
     .reason = "Warning: {FRAM} holds 65536 bytes, more than the 32768 bytes of the device's FRAM; only its first "
               "32768 bytes are sent"},
    {.name = "other_model_image_compared", .mode = TMode::Compare, .images = TImages::OtherModel,
     .outcome = TTransferOutcome::Verify, .reads = kReads + 2,
     .out = Area(TMode::Compare, "NVR", 4096) + "Error verifying NVR: differs at offset 0\n" +
            Area(TMode::Compare, "FRAM", 32768) + "Error verifying FRAM: differs at offset 0\n",
     .reason = "only its first 32768 bytes are compared"},

    // The connection made again: what came over the earlier one is read
    // afresh and must agree; another device behind it ends the run. The
    // fake line is a serial port, so the words are those of a port opened
    // again (a USB adapter back on the bus).
    {.name = "reconnected_read_confirms_the_earlier_chunks", .fault = TFault::Reconnected,
     .reads = 10 + 3 + 2 * 565 + 10, .infos = 2, .out = kReadAll,
     .reason = "As the port was opened again, every chunk was confirmed by a second reading."},
    {.name = "reconnected_read_to_another_device_keeps_the_pair", .fault = TFault::Swapped,
     .outcome = TTransferOutcome::Spliced, .reads = 10 + 3 + 2 * 565 + 2, .out = kReadAll,
     .reason = "The port was opened again 1 time in this run, and the device behind it now answers otherwise than "
               "before: NVR at offset 0 was read before the reopening and reads otherwise after it."},
    {.name = "reconnected_restore_compares_the_whole_device", .mode = TMode::Write, .at = TCmd::WriteMem,
     .fault = TFault::Reconnected, .reads = kReads, .writes = kWrites + 1, .infos = 2, .out = kWriteAll,
     .reason = "As the port was opened again, once all were written, every chunk was read back and "
               "compared with the images"},
    {.name = "reconnected_restore_to_another_device", .mode = TMode::Write, .at = TCmd::WriteMem,
     .fault = TFault::Swapped, .outcome = TTransferOutcome::Spliced, .reads = 2, .writes = kWrites + 1,
     .out = kWriteAll,
     .reason = "NVR at offset 0 was written before the reopening and reads otherwise after it"},
    {.name = "reconnected_compare_rereads_the_earlier_chunks", .mode = TMode::Compare, .fault = TFault::Reconnected,
     .images = TImages::Device, .reads = 10 + 2 + 565 + 10, .infos = 2, .out = kCompareAll},
    // (Every differing chunk confirmed, as the connection made again makes
    // the line one that needs it; then NVR chunk 0 read twice afresh.)
    {.name = "reconnected_compare_to_another_device", .mode = TMode::Compare, .fault = TFault::Swapped,
     .images = TImages::Device, .outcome = TTransferOutcome::Spliced, .reads = 10 + 2 + 565 + 54 + 512 + 2,
     .out = Area(TMode::Compare, "NVR", 4096) + "Error verifying NVR: differs at offset 640\n" +
            Area(TMode::Compare, "FRAM", 32768) + "Error verifying FRAM: differs at offset 0\n",
     .reason = "NVR at offset 0 was compared before the reopening and reads otherwise after it"},

    // Images checked before the port is opened, and nothing sent: a missing
    // image, one shorter than the smallest area it can fill; only whether a
    // FRAM image fills a 64 KiB FRAM waits for the size query.
    {.name = "bad_fram_image_nothing_sent", .mode = TMode::Write, .images = TImages::ShortFram,
     .outcome = TTransferOutcome::InputImage, .infos = 0, .out = "Error file <{FRAM}> reading ...\n",
     .reason = "Cannot read {FRAM}: holds 1000 of 32768 bytes",
     .refusedEarly = "Error file <{FRAM}> reading ...\n"},
    {.name = "no_nvr_image_nothing_sent", .mode = TMode::Compare, .images = TImages::NoNvr,
     .outcome = TTransferOutcome::InputImage, .infos = 0, .out = "Error file <{NVR}> reading ...\n",
     .reason = "Cannot read {NVR}: ", .refusedEarly = "Error file <{NVR}> reading ...\n"},
    // The smaller model's FRAM image: refused as the other model's backup,
    // without "Error data exchange".
    {.name = "fram_image_short_of_64k_nothing_written", .mode = TMode::Write, .info = "599",
     .images = TImages::SmallFram, .outcome = TTransferOutcome::WrongModel, .out = "Error file <{FRAM}> reading ...\n",
     .reason = "Refused: {FRAM} holds 32768 bytes, the FRAM of the other model (32 KiB), and this register's FRAM "
               "holds 65536: it is another register's backup, too short to fill this one. Nothing was written to the "
               "device."},
};

// What the run adds after the transfer's output, and its result code.
struct RunEnd {
  TTransferOutcome outcome;
  const char* line;
  uint8_t code;
};
const RunEnd kRunEnds[] = {
    {.outcome = TTransferOutcome::Done, .line = "Finished.\n", .code = 0},
    {.outcome = TTransferOutcome::LinkFailed, .line = "Error data exchange\n", .code = 1},
    {.outcome = TTransferOutcome::InputImage, .line = "Error data exchange\n", .code = 1},
    {.outcome = TTransferOutcome::OutputImage, .line = "", .code = 1},
    {.outcome = TTransferOutcome::Verify, .line = "", .code = 1},
    {.outcome = TTransferOutcome::WrongModel, .line = "", .code = 1},
    {.outcome = TTransferOutcome::Spliced, .line = "Error data exchange\n", .code = 1},
    {.outcome = TTransferOutcome::Interrupted, .line = "", .code = 128 + 2},
};

uint8_t NvrByte(int k) { return static_cast<uint8_t>(k * 7 + 1); }
uint8_t FramByte(int k) { return static_cast<uint8_t>(k * 13 + 5); }
uint8_t ImageByte(int k) { return static_cast<uint8_t>(k * 3 + 2); }

std::string Hex(const uint8_t* data, int count) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string s;
  for (int k = 0; k < count; ++k) {
    s += kHex[data[k] >> 4];
    s += kHex[data[k] & 0x0F];
  }
  return s;
}

std::string HexCode(int code) {
  const uint8_t byte = static_cast<uint8_t>(code);
  return Hex(&byte, 1);
}

std::string Replace(std::string s, const std::string& what, const std::string& with) {
  for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size())) {
    s.replace(at, what.size(), with);
  }
  return s;
}

class TransferPolicy : public LinkTest, public ::testing::WithParamInterface<PolicyRow> {
 protected:
  void SetUp() override {
    LinkTest::SetUp();
    // Tests run in parallel processes: a random name keeps them apart.
    Dir = fs::temp_directory_path() / ("memxfr-policy-" + std::to_string(std::random_device {}()));
    fs::create_directories(Dir);
    for (int k = 0; k < 4096; ++k) Nvr[static_cast<std::size_t>(k)] = NvrByte(k);
    for (int k = 0; k < 65536; ++k) Fram[static_cast<std::size_t>(k)] = FramByte(k);
    Line->OnRead = [this] { Serve(); };
    Run.IsWrite = Row().mode == TMode::Write;
    Run.IsCompare = Row().mode == TMode::Compare;
    Run.S = Run.IsWrite ? "W" : Run.IsCompare ? "V" : "R";
    Run.NFName = (Dir / "nvr.bin").string();
    Run.FFName = (Dir / "fram.bin").string();
    PutImages();
    Settings.ChunkAttempts = Row().attempts;
    Settings.Verify = Row().verify;
    Settings.LineCheck = Row().check;
    // The rows pin the exchanges of a restore as they go without an undo
    // pair; the undo read before the writes has tests of its own.
    Settings.Undo = false;
    Settings.ForceOtherModel = Row().force;
    Line->ReconnectMends = Row().fault == TFault::Reconnected || Row().fault == TFault::Swapped;
  }
  void TearDown() override {
    fs::remove_all(Dir);
    LinkTest::TearDown();
  }

  const PolicyRow& Row() const { return GetParam(); }

  void PutImages() {
    if (Row().images == TImages::NvrIsFolder) fs::create_directories(Run.NFName);
    if (Row().mode == TMode::Read) return;
    if (Row().images == TImages::Device) {
      Put(Run.NFName, 4096, NvrByte);
      Put(Run.FFName, 32768, FramByte);
      return;
    }
    if (Row().images != TImages::NoNvr) Put(Run.NFName, 4096, ImageByte);
    const int framSize = Row().images == TImages::ShortFram    ? 1000
                         : Row().images == TImages::SmallFram  ? 32768
                         : Row().images == TImages::OtherModel ? 65536
                                                               : FramSize();
    Put(Run.FFName, framSize, ImageByte);
  }

  // The FRAM the tool takes the row's device to have (none where the reply
  // holds no number: the run ends at the size query); the rows' texts pin
  // the sizes themselves.
  int FramSize() const {
    int32_t info = 0;
    return ParseInteger(Row().info, info) ? FramSizeOfInfo(info) : 0;
  }

  static void Put(const std::string& name, int size, uint8_t (*byte)(int)) {
    std::ofstream f(name, std::ios::binary);
    for (int k = 0; k < size; ++k) f.put(static_cast<char>(byte(k)));
  }

  static std::string Contents(const std::string& name) {
    std::ifstream f(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }

  // Answers each request the host has written since the last read.
  void Serve() {
    for (; Seen < Line->Written.size(); ++Seen) {
      SeenRequest r;
      if (ParseRequest(Line->Written[Seen], r)) Answer(r);
    }
  }

  void Answer(const SeenRequest& r) {
    const int nth = Sent[r.Code]++;
    // Behind the connection made again: another register, its memory
    // unlike the first one's.
    if (Row().fault == TFault::Swapped && Line->Reconnects > 0 && !Swapped) {
      for (uint8_t& b : Nvr) b ^= 0x5A;
      for (uint8_t& b : Fram) b ^= 0x5A;
      Swapped = true;
    }
    if (r.Code == WireCode(TCmd::GetExtError)) {
      if (Row().fault == TFault::ExtSilent) {
        Line->Silence(2);
      } else {
        Line->Say(ReplyFrame(r.Id, r.Code, "00", {r.Params.at(0), "6"}));
      }
      return;
    }
    if (r.Code == WireCode(TCmd::ReadMem) && nth == Row().badCheckAt) return Line->Say(BadCheck(r));
    const bool hit = r.Code == WireCode(Row().at) && nth >= Row().from && nth < Row().from + Row().times;
    switch (hit ? Row().fault : TFault::None) {
      case TFault::None:
        return AnswerWell(r);
      case TFault::Silent:
      case TFault::Reconnected:
      case TFault::Swapped:
        return Line->Silence(2);
      case TFault::Code:
      case TFault::ExtAnswered:
      case TFault::ExtSilent:
        return Line->Say(ReplyFrame(r.Id, r.Code, HexCode(Row().code), {}));
      case TFault::Unusable:
        return Line->Say(ReplyFrame(r.Id, r.Code, "00", {"AB"}));
      case TFault::BadCheck:
        return Line->Say(BadCheck(r));
      case TFault::WrongData:
        return Line->Say(ReplyFrame(r.Id, r.Code, "00", {std::string(2 * std::stoul(r.Params.at(2)), '0')}));
      case TFault::WrongStore: {
        SeenRequest changed = r;
        changed.Params.at(3)[0] = changed.Params.at(3)[0] == '0' ? '1' : '0';
        return AnswerWell(changed);
      }
    }
  }

  // The reply the device owes, with its check characters spoiled.
  static std::string BadCheck(const SeenRequest& r) {
    std::string frame = ReplyFrame(r.Id, r.Code, "00", {});
    frame.back() = frame.back() == '0' ? '1' : '0';
    return frame;
  }

  // The device's memory: selector 3 reads the NVR (at 0xF000 on), selector
  // 2 reads and writes the FRAM's address space; the NVR is written at
  // 0xF000 on only where the FRAM does not reach (32 KiB).
  void AnswerWell(const SeenRequest& r) {
    if (r.Code == WireCode(TCmd::GetInfo)) return Line->Say(ReplyFrame(r.Id, r.Code, "00", {"2", Row().info}));
    const int addr = std::stoi(r.Params.at(1));
    const int count = std::stoi(r.Params.at(2));
    if (r.Code == WireCode(TCmd::ReadMem)) {
      const uint8_t* from = r.Params.at(0) == "3" ? &Nvr[static_cast<std::size_t>(addr - 0xF000)]
                                                  : &Fram[static_cast<std::size_t>(addr)];
      return Line->Say(ReplyFrame(r.Id, r.Code, "00", {Hex(from, count)}));
    }
    Stored[addr] = r.Params.at(3);
    const bool nvr = addr >= 0xF000 && std::string(Row().info) != "599";
    for (int k = 0; k < count; ++k) {
      const auto byte = static_cast<uint8_t>(std::stoi(r.Params.at(3).substr(2 * k, 2), nullptr, 16));
      if (nvr) {
        Nvr[static_cast<std::size_t>(addr - 0xF000 + k)] = byte;
      } else {
        Fram[static_cast<std::size_t>(addr + k)] = byte;
      }
    }
    Line->Say(ReplyFrame(r.Id, r.Code, "00", {}));
  }

  // The names of the run's files, and the platform's name of the
  // interruption the rows stop with (SIGINT; Ctrl-C on Windows).
  std::string Files(const std::string& text) const {
    return Replace(Replace(Replace(text, "{NVR}", Run.NFName), "{FRAM}", Run.FFName), "{SIGINT}", InterruptName(2));
  }

  std::string Reasons() const {
    std::string all;
    for (const std::string& line : Errs) all += line + "\n";
    return all;
  }

  // What was moved matches the memory or the images, chunk by chunk.
  void ExpectMovedWhole() const {
    if (Row().mode == TMode::Compare) {
      EXPECT_TRUE(Stored.empty()) << "mode V writes nothing";
      return;
    }
    if (Row().mode == TMode::Read) {
      ASSERT_EQ(Contents(Run.NFName).size(), 4096u);
      EXPECT_EQ(Contents(Run.NFName), std::string(Nvr.begin(), Nvr.begin() + 4096));
      const auto framSize = static_cast<std::size_t>(FramSize());
      ASSERT_EQ(Contents(Run.FFName).size(), framSize);
      EXPECT_EQ(Contents(Run.FFName), std::string(Fram.begin(), Fram.begin() + static_cast<std::ptrdiff_t>(framSize)));
      return;
    }
    std::vector<uint8_t> image(4096);
    for (int k = 0; k < 4096; ++k) image[static_cast<std::size_t>(k)] = ImageByte(k);
    for (int k = 0; k < 4096; k += 64) EXPECT_EQ(Stored.at(0xF000 + k), Hex(&image[static_cast<std::size_t>(k)], 64));
    for (int k = 0; k < 32768; k += 64) EXPECT_EQ(Stored.at(k), Hex(&image[static_cast<std::size_t>(k % 4096)], 64));
  }

  // A read that did not finish leaves no image and no temporary file.
  void ExpectNothingLeftBehind() const {
    for (const auto& entry : fs::directory_iterator(Dir)) {
      if (Row().images == TImages::NvrIsFolder && entry.path() == fs::path(Run.NFName)) continue;
      ADD_FAILURE() << "left behind: " << entry.path();
    }
  }

  void ExpectRequests() {
    EXPECT_EQ(Sent[WireCode(TCmd::GetInfo)], Row().infos);
    EXPECT_EQ(Sent[WireCode(TCmd::ReadMem)], Row().reads);
    EXPECT_EQ(Sent[WireCode(TCmd::WriteMem)], Row().writes);
    EXPECT_EQ(Sent[WireCode(TCmd::GetExtError)], Row().ext);
  }

  // The operator asks the run to stop once the row's count of requests
  // has been sent.
  TStopCheck Stop() {
    if (Row().stopAfter == 0) return {};
    return [this] {
      std::size_t sent = 0;
      for (const auto& [code, count] : Sent) sent += static_cast<std::size_t>(count);
      return sent >= Row().stopAfter ? 2 : 0;
    };
  }

  TToolConsole Console() {
    return {.Out = [this](std::string_view text) { Out += text; },
            .Reason = [this](std::string_view line) { Errs.emplace_back(line); }};
  }

  fs::path Dir;
  TRunState Run;
  TSettings Settings;
  std::vector<uint8_t> Nvr = std::vector<uint8_t>(4096), Fram = std::vector<uint8_t>(65536);
  std::map<int, std::string> Stored;  // written chunks by address, as hex
  std::size_t Seen = 0;
  bool Swapped = false;  // the other register answers
  std::map<std::string, int> Sent;  // requests by command code
  std::string Out;
  std::vector<std::string> Errs;
};

TEST_P(TransferPolicy, Transfer) {
  // Modes W and V load their images before the port opens, as the run does.
  TPairImages images;
  if (Row().mode != TMode::Read) LoadPairImages(Run, images);
  const bool loaded = Row().mode == TMode::Read || PairImagesFit(Run, images, Console());
  const TTransferOutcome outcome =
      loaded ? RunTransfer(Reg->Link, Run, images, Settings, Console(), Stop()) : TTransferOutcome::InputImage;
  EXPECT_EQ(static_cast<int>(outcome), static_cast<int>(Row().outcome));
  ExpectRequests();
  EXPECT_EQ(Out, Files(Row().out));
  EXPECT_NE(Reasons().find(Files(Row().reason)), std::string::npos) << Reasons();
  // A run that watches the line says so once, when the noise first shows,
  // not only in its last lines.
  const auto notices = std::count_if(Errs.begin(), Errs.end(), [](const std::string& line) {
    return line.rfind("The line is garbling replies; ", 0) == 0;
  });
  const bool noisy = Reasons().find("The line garbled data in this run") != std::string::npos;
  EXPECT_EQ(notices, noisy && Row().check != TLineCheck::Off ? 1 : 0) << Reasons();
  if (notices > 0) {
    EXPECT_EQ(Errs.front().rfind("The line is garbling replies; ", 0), 0u) << Reasons();
  }
  if (outcome == TTransferOutcome::Done) {
    if (std::string(Row().reason).empty()) {
      EXPECT_EQ(Errs, std::vector<std::string>{}) << "a chunk asked again is not reported";
    }
    ExpectMovedWhole();
  }
  if (Row().mode == TMode::Read && outcome != TTransferOutcome::Done) ExpectNothingLeftBehind();
}

// The run on the process-wide link and list: the transfer's output, then
// the run's own line for the outcome, and the result code.
TEST_P(TransferPolicy, Run) {
  const fs::path ini = Dir / "memxfr.ini";
  std::ofstream(ini) << "ChunkAttempts = " << Row().attempts << "\nVerify = " << (Row().verify ? "yes" : "no")
                     << "\nForceOtherModel = " << (Row().force ? "yes" : "no") << "\n";
  std::ofstream(ini, std::ios::app) << "LineCheck = "
                                     << (Row().check == TLineCheck::Off      ? "off"
                                         : Row().check == TLineCheck::Always ? "always"
                                                                             : "auto")
                                     << "\nUndo = no\n";
  TCommandLine line = ParseCommandLine({"COM1", "9600", Run.S, Run.NFName, Run.FFName}, "", "memxfr-test");
  line.Settings = {ini.string(), TSettingsSource::Argument};
  Reg->Close();  // the run opens the link with its own configuration
  const uint8_t code = RunMemxfr(Reg->Link, line, Console(), Stop());
  if (Row().refusedEarly) {
    EXPECT_EQ(Out, Files(Row().refusedEarly));
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(Line->Written.empty()) << "nothing is asked of the device";
    return;
  }
  for (const RunEnd& end : kRunEnds) {
    if (end.outcome != Row().outcome) continue;
    EXPECT_EQ(Out, Files(Row().out) + end.line);
    EXPECT_EQ(code, end.code);
  }
  ExpectRequests();
}

// The settings reach the link before it opens: the line is opened with the
// read time-out, and the first frame carries the password.
TEST_F(LinkTest, OpenLinkAppliesTheSettingsBeforeTheOpen) {
  Reg->Close();
  TSettings settings;
  settings.Password = "AB";
  settings.ReadTimeout = 250;
  settings.AnswerTimeout = 3;
  std::string reasons;
  const TToolConsole console {.Out = [](std::string_view) {},
                              .Reason = [&reasons](std::string_view line) { reasons += line; }};
  ASSERT_TRUE(OpenLink(Reg->Link, "COM2", 19200, settings, "tools/memxfr.exe", console));
  EXPECT_EQ(Line->OpenedWith.ReadTO, 250);
  EXPECT_EQ(Line->OpenedWith.Baud, 19200);
  // No LogFile: the session log lies beside the program.
  EXPECT_EQ(Line->OpenedWith.LogFile, "tools/memxfr.log");
  EXPECT_EQ(Reg->AskTO(), 3);
  Line->Say(ReplyFrame(' ', "02", "00", {"2", "600"}));
  std::vector<std::string> p;
  p.push_back("2");
  EXPECT_TRUE(Reg->SendCommand(COMM_GetInfo, "", p));
  SeenRequest r;
  ASSERT_TRUE(ParseRequest(Line->Written.at(0), r, 2));
  EXPECT_EQ(r.Password, "AB");
  EXPECT_EQ(reasons, "");
}

// A run refused at the command line speaks only through the console it is
// handed: the usage text as the tool's output, the help, the version and
// what was wrong as reasons, and nothing asked of the line.
TEST_F(LinkTest, UsageGoesThroughTheHandedInConsole) {
  std::string out;
  std::vector<std::string> reasons;
  const TToolConsole console {.Out = [&out](std::string_view text) { out += text; },
                              .Reason = [&reasons](std::string_view line) { reasons.emplace_back(line); }};
  EXPECT_EQ(RunMemxfr(Reg->Link, ParseCommandLine({"COM1", "9600", "R", "n.bin"}, "", "memxfr-test"), console), 1);
  EXPECT_EQ(out,
            "Usage : Memxfr Port Baudrate Mode NVR-File FRAM-File\n"
            "      where Port = COM1,COM2 ...\n"
            "            BaudRate = 9600, 19200,38400, 57600, 115200\n"
            "            Mode = R to read and W to write\n");
  ASSERT_EQ(reasons.size(), PlatformHelpLines("", "").size() + 2);
  EXPECT_EQ(reasons[reasons.size() - 2].rfind("memxfr ", 0), 0u) << reasons[reasons.size() - 2];
  EXPECT_EQ(reasons.back(), "4 arguments given, 5 expected");
  EXPECT_TRUE(Line->Written.empty());
}

// On a 64 KiB device the NVR's writes land in the FRAM's top: the statement
// names the FRAM addresses they reached, and never calls the NVR restored.
TEST(RestoreState, A64KiBDeviceIsToldByItsFramAddresses) {
  const std::string inNvr = RestoreStateText(65536, TRestorePhase::Nvr, 640);
  EXPECT_EQ(inNvr.rfind("FRAM bytes 0xF000-0xF27F hold the first 640 bytes of the NVR image", 0), 0u) << inNvr;
  const std::string inFram = RestoreStateText(65536, TRestorePhase::Fram, 22976);
  EXPECT_EQ(inFram.rfind("FRAM restored up to byte 22976 of 65536 (its top 4 KiB hold the NVR image); the NVR "
                         "cannot be written", 0), 0u) << inFram;
  EXPECT_EQ(inFram.find("NVR restored"), std::string::npos);
  EXPECT_EQ(RestoreStateText(32768, TRestorePhase::Nvr, 0).rfind("Nothing of the images is known to be written", 0),
            0u);
}

INSTANTIATE_TEST_SUITE_P(Rows, TransferPolicy, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<PolicyRow>& info) { return std::string(info.param.name); });

}  // namespace
