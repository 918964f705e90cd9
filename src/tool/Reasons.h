// Reasons for the operator, in English, composed from what the link left
// after a failed command. They go to standard error; the device's own
// Russian descriptions are quoted beside them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TRegistrator;
struct TCommandResult;
struct TSettings;

// The plain meaning of one of the link's own failures (252 to 255) with its
// likely causes; empty for a code the device sent. answerTimeout is the
// configured answer wait in seconds; lineTrouble what the line said about
// the failure ("the server closed the connection"), if anything.
std::string LinkFailureText(uint8_t code, int answerTimeout, const std::string& lineTrouble = "");

// How a command failed, from what SendCommand returned: the device's code
// with the description it composed (extended details included), or the
// link's failure explained with what the line said; and, when an
// extended-error request failed itself, that too.
// settingsFile is the settings file in use, named where a setting is the
// remedy.
std::string CommandFailureText(const TRegistrator& link, const TCommandResult& result, const std::string& settingsFile);

// On a TCP or RFC 2217 port whose device stayed silent (code 254): another
// client holding the relay, as a likely cause to add; "" otherwise.
std::string RelayCauseText(const TRegistrator& link, const TCommandResult& result);

// One English line on what to do about a device code the operator meets
// most, "What to do: ..."; empty for the others.
std::string DeviceCodeAdvice(uint8_t code, const std::string& settingsFile);

// The chunk's bytes from the first reply field of a read, as the bytes
// arrived: it must hold two hex digits (either case) for every byte asked
// for, or it is no chunk at all and dest is left alone.
bool DecodeChunk(const std::vector<std::string>& fields, int32_t count, uint8_t* dest);

// Why the first field of a read reply (as the bytes arrived) is no chunk of
// count bytes.
std::string UnusableDataText(const std::vector<std::string>& fields, int32_t count);

// The password named as the likely cause of a run whose every request the
// device refused or took as damaged (or, silent, among the causes of a run
// nothing answered): the setting, its length, the file.
std::string PasswordCauseText(const TSettings& settings, bool silent);
