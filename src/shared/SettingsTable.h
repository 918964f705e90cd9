// The table of settings: each one as the file, the README's example,
// memxfr.ini.example and the manual page know it, its reader and its
// built-in value as the file writes it (the value itself is TSettings's).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "SettingsValues.h"

// One setting as the file, the README's example, memxfr.ini.example and the
// manual page know it: tests hold those texts to this table.
enum class TSettingKind { Text, Number, YesNo, Choice };
struct TSettingInfo {
  const char* Name;     // as written in the file; keys are read in any case
  TSettingKind Kind;
  // The value in settings as the file writes it; of TSettings{}, the
  // built-in value (DefaultText).
  std::string (*Written)(const TSettings& settings);
  int32_t Min;          // Number: the accepted range
  int32_t Max;
  const char* Meaning;  // one line, without the range
  // Takes the value (the kind's rules, the range) into settings; false when
  // it is not acceptable.
  bool (*Read)(const TSettingInfo& info, const std::string& value, TSettings& settings);
  // What a value may be, for the message that refuses one, where the kind
  // does not say it (a Choice's words, a Text's limits).
  const char* Allowed = nullptr;
  // The value is never shown in a message (the password).
  bool Secret = false;
};

// Every setting, in the order the example file lists them.
const std::vector<TSettingInfo>& SettingsTable();

// A setting's built-in value as the file writes it ("KVTA", "500", "no").
std::string DefaultText(const TSettingInfo& info);

// The example settings file: "[memxfr]", then one line a setting,
// "Name = Default", the meaning as a comment from the 24th column, the range
// after it.
std::string ExampleSettingsText();

// The manual page's list of the settings (man(7) requests), one tagged
// paragraph a setting.
std::string ManualSettingsText();

// The row of a key, in any case; null for a key that is no setting.
const TSettingInfo* FindSetting(const std::string& key);

// Why a key is no setting: the one it most likely stands for, when one is
// close enough to be a typing slip; else every key there is.
std::string UnknownSettingText(const std::string& key);

// What a value of the row may be, for the message that refuses one.
std::string AllowedValues(const TSettingInfo& info);

// The password as the bytes sent in every frame, or false when it does not
// fit (more than 4 characters, or a character outside Windows-1251).
bool PasswordBytes(const std::string& password, std::string& bytes);
