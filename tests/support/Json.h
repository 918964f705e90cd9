// A strict JSON reader for the tests: the run's report lines must be JSON
// that any reader takes, so this one refuses what the grammar refuses
// (trailing commas, bare words, control characters in strings, text after
// the value).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace json {

// A recursive-descent reader that turns a text into a tree of values, or into nothing if any part
// of it is malformed. Parse hands the text to a Reader, whose Document reads one value and then
// insists on the end of the text. The parsing methods share one cursor that only moves forward:
// ParseValue picks a branch by the next character, and arrays and objects call it again for their
// contents. A false from any step passes straight up, so a half-filled tree never reaches the
// caller. In a finished value, kind tells which of the other fields carries the content.
struct Value {
  enum class Kind { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
  bool boolean = false;
  double number = 0;
  std::string text;  // String: UTF-8; Number: as written
  std::vector<Value> items;
  std::map<std::string, Value> members;

  bool Has(const std::string& key) const { return kind == Kind::Object && members.count(key) > 0; }
  // An absent key yields one shared Null value instead of an error, so lookups can be chained
  // through levels that may not exist. An explicit null looks the same here; Has tells the two
  // apart.
  const Value& operator[](const std::string& key) const {
    static const Value missing;
    const auto it = members.find(key);
    return it == members.end() ? missing : it->second;
  }
  bool IsNull() const { return kind == Kind::Null; }
};

class Reader {
 public:
  explicit Reader(const std::string& text) : s_(text) {}

  std::optional<Value> Document() {
    Value v;
    if (!ParseValue(v, 0)) return std::nullopt;
    Blanks();
    if (i_ != s_.size()) return std::nullopt;
    return v;
  }

 private:
  void Blanks() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }
  // Blanks before the character are skipped even when it does not match; the character itself is
  // consumed only on a match.
  bool Take(char c) {
    Blanks();
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  // Matches at the cursor without skipping blanks, which the second half of a surrogate pair
  // relies on. Only the prefix is checked: in "truex" the x stays behind for the caller to refuse.
  bool Word(const char* w) {
    const std::string word(w);
    if (s_.compare(i_, word.size(), word) != 0) return false;
    i_ += word.size();
    return true;
  }
  bool ParseValue(Value& v, int depth) {
    // The outermost value has depth 0; the limit bounds the recursion, and so the stack, on deeply
    // nested input.
    if (depth > 64) return false;
    Blanks();
    if (i_ >= s_.size()) return false;
    const char c = s_[i_];
    if (c == '{') return ParseObject(v, depth);
    if (c == '[') return ParseArray(v, depth);
    if (c == '"') {
      v.kind = Value::Kind::String;
      return ParseString(v.text);
    }
    if (c == 't' || c == 'f') {
      v.kind = Value::Kind::Bool;
      v.boolean = c == 't';
      return Word(c == 't' ? "true" : "false");
    }
    // The kind is left alone because each caller passes a fresh Value, which starts as Null.
    if (c == 'n') return Word("null");
    return ParseNumber(v);
  }
  bool ParseObject(Value& v, int depth) {
    v.kind = Value::Kind::Object;
    ++i_;
    // Emptiness is settled before the loop, because the loop demands a member after each comma;
    // that is what refuses a trailing comma.
    if (Take('}')) return true;
    do {
      Blanks();
      std::string key;
      if (i_ >= s_.size() || s_[i_] != '"' || !ParseString(key)) return false;
      if (!Take(':')) return false;
      Value member;
      if (!ParseValue(member, depth + 1)) return false;
      if (!v.members.emplace(key, std::move(member)).second) return false;  // a key twice
    } while (Take(','));
    return Take('}');
  }
  bool ParseArray(Value& v, int depth) {
    v.kind = Value::Kind::Array;
    ++i_;
    if (Take(']')) return true;
    do {
      Value item;
      if (!ParseValue(item, depth + 1)) return false;
      v.items.push_back(std::move(item));
    } while (Take(','));
    return Take(']');
  }
  // Example: 0x20AC takes the three-byte branch and becomes E2 82 AC.
  static void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  bool Hex4(uint32_t& unit) {
    if (i_ + 4 > s_.size()) return false;
    unit = 0;
    for (int k = 0; k < 4; ++k) {
      const char h = s_[i_++];
      unit <<= 4;
      if (h >= '0' && h <= '9') unit |= static_cast<uint32_t>(h - '0');
      else if (h >= 'a' && h <= 'f') unit |= static_cast<uint32_t>(h - 'a' + 10);
      else if (h >= 'A' && h <= 'F') unit |= static_cast<uint32_t>(h - 'A' + 10);
      else return false;
    }
    return true;
  }
  bool ParseString(std::string& out) {
    ++i_;  // the opening quote
    while (i_ < s_.size()) {
      // Unsigned, so that UTF-8 bytes from 0x80 up do not turn negative and fail the control
      // character test below.
      const auto c = static_cast<unsigned char>(s_[i_++]);
      if (c == '"') return true;
      if (c < 0x20) return false;
      if (c != '\\') {
        out += static_cast<char>(c);
        continue;
      }
      if (i_ >= s_.size()) return false;
      const char e = s_[i_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          uint32_t unit = 0;
          if (!Hex4(unit)) return false;
          if (unit >= 0xD800 && unit < 0xDC00) {
            uint32_t low = 0;
            if (!Word("\\u") || !Hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
          } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return false;
          }
          AppendUtf8(out, unit);
          break;
        }
        default: return false;
      }
    }
    return false;
  }
  bool Digits() {
    const std::size_t start = i_;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    return i_ > start;
  }
  bool ParseNumber(Value& v) {
    const std::size_t start = i_;
    if (s_[i_] == '-') ++i_;
    // A leading zero stands alone: for "01" the number ends after the 0, and the leftover 1 makes
    // the caller fail.
    if (i_ < s_.size() && s_[i_] == '0') {
      ++i_;
    } else if (!Digits()) {
      return false;
    }
    if (i_ < s_.size() && s_[i_] == '.') {
      ++i_;
      if (!Digits()) return false;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (!Digits()) return false;
    }
    v.kind = Value::Kind::Number;
    // The spelling is kept because a double cannot hold every long integer exactly.
    v.text = s_.substr(start, i_ - start);
    v.number = std::stod(v.text);
    return true;
  }

  // A reference, not a copy: the text must outlive the Reader.
  const std::string& s_;
  std::size_t i_ = 0;
};

inline std::optional<Value> Parse(const std::string& text) { return Reader(text).Document(); }

}  // namespace json
