// What the operator reads on standard error when the device or the line
// fails, from the built tool against the emulator's fault rules; standard
// output keeps exactly the tool's own lines.
#include "ToolFixture.h"

namespace {

const std::string kExchangeFailed = "Error data exchange\n";
const std::string kDefaults = "ReadTimeout = 100\nChunkAttempts = 3\n";

using Via = ToolTest::Via;

struct MessageRow {
  const char* name;
  const char* mode = "R";
  Via via = Via::Pty;
  // Emulator rules, CMD@ADDR:OCC:KIND: by the chunk's address (NVR from
  // 61440, FRAM from 0), so that a request resent after a slow answer
  // cannot move the fault to another chunk.
  std::vector<std::string> faults {};
  int baud = 0;                        // emulator pacing
  std::string settings = kDefaults;
  std::string out {};                  // standard output, exactly
  std::vector<std::string> says {};    // phrases standard error holds
  std::vector<std::string> never {};   // phrases it must not hold
};

// Failures and test listings name the row, not its bytes.
void PrintTo(const MessageRow& row, std::ostream* os) { *os << row.name; }

std::string ReadStopsAt(int nvrUpTo) {
  return "Reading NVR ...\n" + ProgressText("Readed", 4096, nvrUpTo) + kExchangeFailed;
}

class MessageTable : public ToolTest, public ::testing::WithParamInterface<MessageRow> {};

TEST_P(MessageTable, StandardErrorNamesTheRealCause) {
  const MessageRow& row = GetParam();
  regemu::Options o;
  o.baud = row.baud;
  Start(600, row.via, o);
  for (const std::string& rule : row.faults) {
    const auto fault = regemu::ParseFault(rule);
    ASSERT_TRUE(fault) << rule;
    Dev->AddFault(*fault);
  }
  const std::string nvr = Dir.File("n.bin"), fram = Dir.File("f.bin"), ini = Dir.File("memxfr.ini");
  if (std::string(row.mode) == "W") {
    ASSERT_TRUE(WriteFile(nvr, std::string(4096, 'n')));
    ASSERT_TRUE(WriteFile(fram, std::string(32768, 'f')));
  }
  ASSERT_TRUE(WriteFile(ini, row.settings));
  const ProcessResult r = RunProcess({MEMXFR_BINARY, Port, "115200", row.mode, nvr, fram},
                                     {"MEMXFR_SETTINGS=" + ini}, std::chrono::seconds(120));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, row.out);
  for (const std::string& phrase : row.says) EXPECT_NE(r.err.find(phrase), std::string::npos) << r.err;
  for (const std::string& phrase : row.never) EXPECT_EQ(r.err.find(phrase), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find('\r'), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    DeviceAndLine, MessageTable,
    ::testing::Values(
        // The extended-error request succeeds, which leaves ErrNo 0: the
        // message still gives the device's own code.
        MessageRow{.name = "read_code1_with_extended_details",
                   .faults = {"91@61568:every:error=1"},
                   .out = ReadStopsAt(128),
                   .says = {"The read of 64 bytes of NVR at offset 128 failed: the device answered with error code 1 "
                            "(01h): Функция невыполнима при данном статусе аппарата:\n\n< Не была вызвана функция "
                            "\"Начало работы\u201D >\n"},
                   .never = {"code 0"}},
        MessageRow{.name = "read_code75_with_extended_details",
                   .faults = {"91@320:every:error=75"},
                   .out = AreaText("Reading NVR", "Readed", 4096) + "Reading FRAM ...\n" +
                          ProgressText("Readed", 32768, 320) + kExchangeFailed,
                   .says = {"The read of 64 bytes of FRAM at offset 320 failed: the device answered with error code "
                            "75 (4Bh): Ошибка при обмене данными с ЭКЛЗ <Реквизит 1008 не задан>\n"},
                   .never = {"code 0"}},
        MessageRow{.name = "write_code88_with_extended_details",
                   .mode = "W",
                   .faults = {"97@61568:every:error=88"},
                   .out = "Writing NVR ...\n" + ProgressText("Writed", 4096, 128) + kExchangeFailed,
                   .says = {"The write of 64 bytes of NVR at offset 128 failed: the device answered with error code "
                            "88 (58h): Некорректные параметры реквизита <Реквизит 1008 не задан>\n"},
                   .never = {"code 0"}},
        // A slow device acknowledges every ENQ until the answer wait runs out.
        MessageRow{.name = "size_query_252_answer_timeout",
                   .baud = 100,
                   .settings = "ReadTimeout = 300\nAnswerTimeout = 1\nChunkAttempts = 1\n",
                   .out = kExchangeFailed,
                   .says = {"The size query (information request) gave no usable answer in 1 attempt (ChunkAttempts); "
                            "the last: code 252 (Прервано пользователем.): no "
                            "complete answer within the answer time-out of 1 s (AnswerTimeout); nobody interrupted "
                            "the wait",
                            "Likely causes:"}},
        // A dropped connection is made again; one dropped on every attempt
        // ends the read with the lost answer's code.
        MessageRow{.name = "read_254_connection_dropped_at_every_attempt",
                   .via = Via::Tcp,
                   .faults = {"91@61504:every:drop"},
                   .out = ReadStopsAt(64),
                   .says = {"The read of 64 bytes of NVR at offset 64 gave no usable answer in 3 attempts "
                            "(ChunkAttempts); the last: code 254 (Ошибка чтения): nothing received, or the answer "
                            "broke off",
                            "Likely causes:"}},
        MessageRow{.name = "size_query_254_silence",
                   .faults = {"02:1+:silent"},
                   .out = kExchangeFailed,
                   .says = {"The size query (information request) gave no usable answer in 3 attempts "
                            "(ChunkAttempts); the last: code 254 (Ошибка чтения): nothing received, or the answer "
                            "broke off",
                            "the device is off", "wrong baud rate", "wrong password"}},
        MessageRow{.name = "read_254_after_chunk_attempts",
                   .faults = {"91@61504:every:silent"},
                   .out = ReadStopsAt(64),
                   .says = {"The read of 64 bytes of NVR at offset 64 gave no usable answer in 3 attempts "
                            "(ChunkAttempts); the last: code 254 (Ошибка чтения): nothing received"}},
        MessageRow{.name = "write_255_wrong_check_characters",
                   .mode = "W",
                   .faults = {"97@61568:every:badbcc"},
                   .out = "Writing NVR ...\n" + ProgressText("Writed", 4096, 128) + kExchangeFailed,
                   .says = {"The write of 64 bytes of NVR at offset 128 gave no usable answer in 3 attempts "
                            "(ChunkAttempts); the last: code 255 (Неверная контрольная сумма ответа): a broken reply: "
                            "not a valid reply frame, or its check characters are wrong",
                            "noise on the cable", "NVR restored up to byte 128 of 4096"}},
        // Replies without an error code whose data cannot be used: no
        // "result 0" and no success text.
        MessageRow{.name = "read_short_data_after_chunk_attempts",
                   .faults = {"91@61504:every:shortdata"},
                   .out = ReadStopsAt(64),
                   .says = {"The read of 64 bytes of NVR at offset 64 gave no usable answer in 3 attempts "
                            "(ChunkAttempts); the last: the device answered without an error code, but its data "
                            "field holds 126 characters where the 64 bytes asked for need 128 hex digits"},
                   .never = {"Команда выполнена без ошибок", "result 0", "code 0"}},
        MessageRow{.name = "read_bad_hex_after_chunk_attempts",
                   .faults = {"91@61504:every:badhex"},
                   .out = ReadStopsAt(64),
                   .says = {"in 3 attempts (ChunkAttempts); the last: the device answered without an error code, "
                            "but its data field holds \"G",
                            "for byte 63, not two hex digits"},
                   .never = {"Команда выполнена без ошибок", "code 0"}},
        // The device's codes met most carry a line on what to do; a wrong
        // password names the setting and the settings file in use.
        MessageRow{.name = "size_query_code6_wrong_password",
                   .settings = kDefaults + "Password = ABCD\n",
                   .out = kExchangeFailed,
                   .says = {"error code 6 (06h): В протоколе указан неверный пароль\nWhat to do: the device refused "
                            "the password. Set the device's password (at most 4 characters) as Password in the "
                            "settings file ",
                            "memxfr.ini, or name another settings file with -fFILE."}},
        MessageRow{.name = "write_code7_garbled_request",
                   .mode = "W",
                   .faults = {"97@61504:every:error=7"},
                   .out = "Writing NVR ...\n" + ProgressText("Writed", 4096, 64) + kExchangeFailed,
                   .says = {"error code 7 (07h): Ошибка контрольной суммы в команде\nWhat to do: the device "
                            "received the request with wrong check characters: the line garbles what memxfr sends."}},
        // Only the last attempt is named: unusable data first, then silence.
        MessageRow{.name = "read_last_attempt_decides",
                   .faults = {"91@61504:1:shortdata", "91@61504:2+:silent"},
                   .out = ReadStopsAt(64),
                   .says = {"in 3 attempts (ChunkAttempts); the last: code 254 (Ошибка чтения)"},
                   .never = {"data field"}}),
    [](const ::testing::TestParamInfo<MessageRow>& info) { return std::string(info.param.name); });

}  // namespace
