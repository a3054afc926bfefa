/*
 * Implements the built-in functions that expressions call and finds them by name. FindFunction
 * hands out a row of one static table, which ties a name to the kinds its parameters take and to
 * the C++ function that runs. Such a function reads its argument values from a Call and either
 * writes `out` and returns true, or returns false with the message and the argument to blame left
 * in the Call by Fail. The file functions also use the Call's scope for paths and for recording
 * what was read, and templatefile runs a whole new evaluation from inside the call.
 */
#include "config/expressions/functions.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string_view>
#include <unordered_map>

#include "config/expressions/parser.h"
#include "text/digest.h"

namespace cairn_lite::expr {

// Only strings, numbers and bools have a text form. For anything else, null and unknown included,
// it returns false and leaves `out` as it was, so callers must test the result before using the
// text.
bool AsText(const Value& v, std::string& out) {
  switch (v.kind) {
    case Kind::kString:
      out = v.text;
      return true;
    case Kind::kNumber:
      out = NumberText(v.number);
      return true;
    case Kind::kBool:
      out = v.boolean ? "true" : "false";
      return true;
    default:
      return false;
  }
}

// The words fit into a sentence about what a parameter expects. The switch has no default label,
// so a compiler that checks enum switches can point out a new Param without a name here; the "?"
// is reached only by a value outside the cases.
const char* ParamName(Param p) {
  switch (p) {
    case Param::kAny:
      return "any value";
    case Param::kString:
      return "a string";
    case Param::kNumber:
      return "a number";
    case Param::kBool:
      return "a bool";
    case Param::kList:
      return "a list";
    case Param::kObject:
      return "a map or object";
    case Param::kCollection:
      return "a list or a map";
  }
  return "?";
}

namespace {

using P = Param;

// `arg` is the zero-based index into c.args, or -1 when no single argument is to blame. It returns
// false so that a function can report and leave in one statement.
bool Fail(Call& c, int arg, std::string message) {
  c.bad_arg = arg;
  c.error = std::move(message);
  return false;
}

// S, N and L read one member of the value without looking at its kind. Use them only where the
// table row, or a check in the function, has settled that kind. S and L return references into
// c.args, which stay good only while that argument is left alone.
const std::string& S(const Call& c, size_t i) { return c.args[i].text; }
double N(const Call& c, size_t i) { return c.args[i].number; }
const std::vector<Value>& L(const Call& c, size_t i) { return c.args[i].list; }

bool WholeNumber(Call& c, size_t i, long long& out) {
  const double d = N(c, i);
  // NaN fails the first test because it never equals itself, and infinity fails the second. The
  // bound also keeps the value well inside both long long and the range where a double holds every
  // whole number (2^53, about 9e15), so the cast below is exact.
  if (d != std::floor(d) || std::fabs(d) > 1e15) {
    return Fail(c, static_cast<int>(i), "must be a whole number, not " + NumberText(d));
  }
  out = static_cast<long long>(d);
  return true;
}

// UTF-8 text as characters (code points), so that substr and length count
// what a person sees as letters rather than bytes.
std::vector<std::string> Characters(const std::string& s) {
  std::vector<std::string> out;
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // The leading bits give the length: 110xxxxx is 6 after a shift by 5 and starts two bytes,
    // 1110xxxx is 14 after a shift by 4 and starts three, 11110xxx is 30 after a shift by 3 and
    // starts four. For 0xC3, 0xC3 >> 5 is 6, so n is 2. A stray continuation byte counts as one
    // character of its own.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    // A sequence cut off by the end of the text is taken byte by byte. Nothing is dropped, so
    // joining the pieces always gives `s` back.
    if (i + n > s.size()) n = 1;
    out.push_back(s.substr(i, n));
    i += n;
  }
  return out;
}

// On failure `bad` is the zero-based offset of the first byte of the offending sequence, not of
// the byte inside it that broke the pattern. On success `bad` is not written.
bool ValidUtf8(const std::string& s, size_t& bad) {
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // The checks run before the loop below reads s[i + k], so a sequence cut short at the end is
    // refused without reading past it. Lead bytes 0xC0 and 0xC1 are refused because they could
    // only spell an ASCII character in two bytes.
    if (n == 0 || i + n > s.size() || (n == 2 && c < 0xC2)) {
      bad = i;
      return false;
    }
    for (size_t k = 1; k < n; ++k) {
      // A continuation byte has the form 10xxxxxx, which is 2 after a shift by 6.
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) {
        bad = i;
        return false;
      }
    }
    i += n;
  }
  return true;
}

// JSON of a value for callers that want only the text. Whatever ToJson puts into `unknown` is
// dropped here.
Json PlainJson(const Value& v) {
  Json unknown = Json::array();
  return ToJson(v, Json::array(), unknown);
}

// --- numbers

bool Abs(Call& c, Value& out) { return (out = Value::Number(std::fabs(N(c, 0)))), true; }
bool Ceil(Call& c, Value& out) { return (out = Value::Number(std::ceil(N(c, 0)))), true; }
bool Floor(Call& c, Value& out) { return (out = Value::Number(std::floor(N(c, 0)))), true; }
// Shared by max and min. The result starts from the first argument rather than from zero, so
// max(-3, -5) is -3; that is also why an empty call has to be refused first.
bool MaxMin(Call& c, Value& out, bool max) {
  if (c.args.empty()) return Fail(c, -1, "needs at least one number");
  double r = N(c, 0);
  for (size_t i = 1; i < c.args.size(); ++i) r = max ? std::max(r, N(c, i)) : std::min(r, N(c, i));
  out = Value::Number(r);
  return true;
}
bool Max(Call& c, Value& out) { return MaxMin(c, out, true); }
bool Min(Call& c, Value& out) { return MaxMin(c, out, false); }
// Reads digits by hand because the base may go up to 36, with letters of either case standing for
// 10 to 35. parseint("ff", 16) goes 15, then 15 * 16 + 15 = 255.
bool ParseInt(Call& c, Value& out) {
  long long base = 0;
  if (!WholeNumber(c, 1, base)) return false;
  if (base < 2 || base > 36) return Fail(c, 1, "the base must be between 2 and 36");
  const std::string& s = S(c, 0);
  // For an empty string s[0] is the terminating zero character, so `i` stays 0 and the size test
  // below reports it. The same test catches a lone sign, where `i` is 1 and so is the size.
  size_t i = s[0] == '-' || s[0] == '+' ? 1 : 0;
  if (i >= s.size())
    return Fail(c, 0, "\"" + s + "\" is not a number in base " + std::to_string(base));
  double r = 0;
  for (; i < s.size(); ++i) {
    const char ch = static_cast<char>(std::tolower(static_cast<unsigned char>(s[i])));
    // 99 is above every base allowed, so a character that is neither digit nor letter fails the
    // same comparison as a digit too large for the base.
    const int d = std::isdigit(static_cast<unsigned char>(ch)) ? ch - '0'
                  : (ch >= 'a' && ch <= 'z')                   ? ch - 'a' + 10
                                                               : 99;
    if (d >= base) {
      return Fail(c, 0, "\"" + s + "\" is not a number in base " + std::to_string(base));
    }
    r = r * static_cast<double>(base) + d;
  }
  // The sign is applied at the end, since the loop adds up the digits alone.
  out = Value::Number(s[0] == '-' ? -r : r);
  return true;
}

// --- strings

bool Chomp(Call& c, Value& out) {
  // Takes off every trailing newline and carriage return, not just one: "a\r\n\n" becomes "a".
  // Line ends inside the text stay.
  std::string s = S(c, 0);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return (out = Value::String(s)), true;
}

// One value as `%` `flags` `verb` writes it; `arg` numbers it for errors.
bool FormatVerb(Call& c, char verb, const std::string& flags, const Value& v, int arg,
                std::string& text) {
  char buf[128];
  switch (verb) {
    case 's':
    case 'v':
      // %s and %v agree on strings, numbers and bools. They part on the rest: %v falls back to
      // compact JSON, while %s refuses the value.
      if (!AsText(v, text)) {
        if (verb == 'v') {
          // The replace handler matters: by default dump throws on a string that is not valid
          // UTF-8, while this writes a replacement character instead.
          text = PlainJson(v).dump(-1, ' ', false, Json::error_handler_t::replace);
        } else {
          return Fail(c, arg, std::string("%s needs text, not ") + KindName(v.kind));
        }
      }
      if (!flags.empty()) {
        std::snprintf(buf, sizeof buf, ("%" + flags + "s").c_str(), text.c_str());
        text = buf;
      }
      break;
    case 'q':
      if (v.kind != Kind::kString) return Fail(c, arg, "%q needs a string");
      // Quoting a string as JSON supplies both the quotation marks and the escapes.
      text = Json(v.text).dump(-1, ' ', false, Json::error_handler_t::replace);
      break;
    case 't':
      if (v.kind != Kind::kBool) return Fail(c, arg, "%t needs a bool");
      text = v.boolean ? "true" : "false";
      break;
    case 'd':
    case 'f':
    case 'e':
    case 'x': {
      double d = 0;
      if (v.kind == Kind::kNumber) {
        // An empty string is turned away before strtod, which would consume nothing, leave `end`
        // at the terminator and so pass the test below as 0.
        d = v.number;
      } else if (v.kind == Kind::kString && !v.text.empty()) {
        char* end = nullptr;
        d = std::strtod(v.text.c_str(), &end);
        // strtod stops at the first character it cannot use, so anything left over means the text
        // is not just a number: "12" is taken, "12ab" stops at 'a' and fails.
        if (*end) return Fail(c, arg, std::string("%") + verb + " needs a number");
      } else {
        return Fail(c, arg, std::string("%") + verb + " needs a number");
      }
      if (flags.size() > 20) return Fail(c, 0, "the verb's width is too large");
      if (verb == 'd' || verb == 'x') {
        // No rounding is done for %d and %x: 2.5 is an error, not 2 or 3.
        if (d != std::floor(d))
          return Fail(c, arg, std::string("%") + verb + " needs a whole number");
        // The lld and llx conversions must match the long long that is passed. The verb alone
        // would make snprintf read an argument of another size.
        std::snprintf(buf, sizeof buf, ("%" + flags + (verb == 'd' ? "lld" : "llx")).c_str(),
                      static_cast<long long>(d));
      } else {
        std::snprintf(buf, sizeof buf, ("%" + flags + verb).c_str(), d);
      }
      text = buf;
      break;
    }
    default:
      // Blamed on argument 0, the format itself, as the value is not what is wrong.
      return Fail(c, 0, std::string("unknown verb %") + verb);
  }
  return true;
}

// Expands one format against `count` values, used up from left to right. It appends to `out`, so
// the caller passes an empty string. Both format and formatlist come here, the latter once per
// row.
bool FormatOne(Call& c, const std::string& spec, const Value* args, size_t count, size_t first,
               std::string& out) {
  size_t next = 0;
  for (size_t i = 0; i < spec.size(); ++i) {
    if (spec[i] != '%') {
      out += spec[i];
      continue;
    }
    // `i` now stands after the '%'. "%%" is settled before flags are read and takes no value.
    if (++i >= spec.size()) return Fail(c, 0, "the format ends inside a verb");
    if (spec[i] == '%') {
      out += '%';
      continue;
    }
    std::string flags;
    // Only digits, '.', '-', '+' and space are collected. Any other character is taken as the
    // verb, so "%#x" ends up as an unknown verb '#'.
    while (i < spec.size() &&
           (std::isdigit(static_cast<unsigned char>(spec[i])) || spec[i] == '.' || spec[i] == '-' ||
            spec[i] == '+' || spec[i] == ' ')) {
      flags += spec[i++];
    }
    if (i >= spec.size()) return Fail(c, 0, "the format ends inside a verb");
    const char verb = spec[i];
    if (next >= count) {
      return Fail(
          c, 0,
          std::string("the format wants more values than the ") + std::to_string(count) + " given");
    }
    const Value& v = args[next++];
    // `next` has already moved on, so with `first` at 0 the first value gets number 1. That is its
    // index in c.args, where the format holds index 0.
    const int arg = static_cast<int>(first + next);
    // The common verbs without flags go straight onto the result.
    if (flags.empty()) {
      if ((verb == 's' || verb == 'v') && v.kind == Kind::kString) {
        out += v.text;
        continue;
      }
      // The bound is below the long long limit of about 9.2e18, so the cast fits, and 24
      // characters leave room for the digits and a sign. Fractions and larger numbers go on to
      // FormatVerb, which gives the error or the text.
      if (verb == 'd' && v.kind == Kind::kNumber && v.number == std::floor(v.number) &&
          std::fabs(v.number) < 1e18) {
        char digits[24];
        const auto end =
            std::to_chars(digits, digits + sizeof digits, static_cast<long long>(v.number)).ptr;
        out.append(digits, end);
        continue;
      }
    }
    std::string text;
    if (!FormatVerb(c, verb, flags, v, arg, text)) return false;
    out += text;
  }
  // Values left over are an error as well, so a forgotten verb is noticed: "%s" with two values
  // uses 1 of the 2.
  if (next < count) {
    return Fail(c, 0,
                "the format uses " + std::to_string(next) + " of the " + std::to_string(count) +
                    " values given");
  }
  return true;
}

bool Format(Call& c, Value& out) {
  std::string text;
  // The values start after the format, which is args[0]. The table row makes that argument
  // mandatory, so size() - 1 cannot wrap below zero.
  if (!FormatOne(c, S(c, 0), c.args.data() + 1, c.args.size() - 1, 0, text)) return false;
  return (out = Value::String(std::move(text))), true;
}

// Formats once per list position. Lists advance together and other arguments repeat in each row:
// "%s-%d" with ["a", "b"] and 7 gives ["a-7", "b-7"]. With no list at all there is one row, and
// with empty lists the result is empty.
bool FormatList(Call& c, Value& out) {
  size_t n = 1;
  bool any_list = false;
  for (size_t i = 1; i < c.args.size(); ++i) {
    if (c.args[i].kind != Kind::kList) continue;
    // Each list is compared with the one before it, so the first sets the length for all. The row
    // loop indexes every list up to `n` and depends on this.
    if (any_list && c.args[i].list.size() != n) {
      return Fail(c, static_cast<int>(i), "all lists must have the same length");
    }
    n = c.args[i].list.size();
    any_list = true;
  }
  if (!any_list) n = 1;
  out = Value::List();
  for (size_t k = 0; k < n; ++k) {
    std::vector<Value> row;
    for (size_t i = 1; i < c.args.size(); ++i) {
      // The row is rebuilt for each `k` in argument order, so that FormatOne's numbering still
      // points at the right argument of the call.
      row.push_back(c.args[i].kind == Kind::kList ? c.args[i].list[k] : c.args[i]);
    }
    std::string text;
    if (!FormatOne(c, S(c, 0), row.data(), row.size(), 0, text)) return false;
    out.list.push_back(Value::String(text));
  }
  return true;
}

bool Join(Call& c, Value& out) {
  // The separator goes between elements only.
  std::string joined;
  // `first` spans all the lists rather than being reset for each, so join(",", ["a", "b"], ["c"])
  // is "a,b,c" and an empty list adds no separator.
  bool first = true;
  for (size_t i = 1; i < c.args.size(); ++i) {
    for (size_t k = 0; k < L(c, i).size(); ++k) {
      std::string piece;
      if (!AsText(L(c, i)[k], piece)) {
        return Fail(c, static_cast<int>(i), "element " + std::to_string(k) + " is not text");
      }
      if (!first) joined += S(c, 0);
      joined += piece;
      first = false;
    }
  }
  return (out = Value::String(joined)), true;
}

// The argument's own text is taken: the call's arguments are its to change.
bool Lower(Call& c, Value& out) {
  std::string s = std::move(c.args[0].text);
  for (auto& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return (out = Value::String(s)), true;
}
bool Upper(Call& c, Value& out) {
  std::string s = std::move(c.args[0].text);
  for (auto& ch : s) {
    // Only ASCII letters change. The bytes of a multi-byte character are all 0x80 or above, so
    // they pass through whole.
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  return (out = Value::String(std::move(s))), true;
}
bool Title(Call& c, Value& out) {
  std::string s = S(c, 0);
  bool start = true;
  for (auto& ch : s) {
    const bool letter = std::isalnum(static_cast<unsigned char>(ch)) != 0;
    if (start && letter) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // A new word starts after an ASCII character that is neither letter nor digit. Bytes from 0x80
    // up do not start one; otherwise the letter after an accented character would be capitalised
    // in the middle of a word.
    start = !letter && static_cast<unsigned char>(ch) < 0x80;
  }
  return (out = Value::String(s)), true;
}

// A pattern written between slashes is a regular expression.
bool MakeRegex(Call& c, int arg, const std::string& pattern, std::regex& re) {
  // The std::regex constructor throws on a bad pattern. The exception is turned into an ordinary
  // failure here, so callers need only check the result.
  try {
    re = std::regex(pattern, std::regex::ECMAScript);
    return true;
  } catch (const std::regex_error& e) {
    return Fail(c, arg, "invalid regular expression \"" + pattern + "\"");
  }
}

bool Replace(Call& c, Value& out) {
  const std::string& s = S(c, 0);
  const std::string& sub = S(c, 1);
  const std::string& rep = S(c, 2);
  // Both slashes must be there, which takes at least two characters, so a single "/" is replaced
  // literally.
  if (sub.size() >= 2 && sub.front() == '/' && sub.back() == '/') {
    std::regex re;
    if (!MakeRegex(c, 1, sub.substr(1, sub.size() - 2), re)) return false;
    try {
      // In this mode `rep` is a format too: $1 stands for the first group and $& for the whole
      // match. In the literal mode below it is inserted as it is. Matching itself can also throw,
      // hence the second try.
      out = Value::String(std::regex_replace(s, re, rep));
    } catch (const std::regex_error&) {
      return Fail(c, 1, "the regular expression is too complex for this text");
    }
    return true;
  }
  // find() matches an empty string at every position and `at` would not move on, so the loop below
  // would never end.
  if (sub.empty()) return (out = Value::String(s)), true;
  std::string r;
  size_t at = 0;
  // The search goes on in the source text, after the match, so inserted text is not searched
  // again: replacing "a" with "aa" in "aba" gives "aabaa" and stops.
  for (size_t f; (f = s.find(sub, at)) != std::string::npos; at = f + sub.size()) {
    r += s.substr(at, f - at) + rep;
  }
  r += s.substr(at);
  return (out = Value::String(r)), true;
}

bool Split(Call& c, Value& out) {
  const std::string& sep = S(c, 0);
  const std::string& s = S(c, 1);
  out = Value::List();
  // An empty separator splits into characters. It has to be handled apart, because find() with an
  // empty string would keep the loop below in place.
  if (sep.empty()) {
    for (auto& ch : Characters(s)) out.list.push_back(Value::String(ch));
    return true;
  }
  size_t at = 0;
  for (size_t f; (f = s.find(sep, at)) != std::string::npos; at = f + sep.size()) {
    out.list.push_back(Value::String(s.substr(at, f - at)));
  }
  // The rest after the last separator is always added, even when empty, so n separators give n + 1
  // pieces: "a,,b" gives "a", "", "b", and an empty text gives one empty string.
  out.list.push_back(Value::String(s.substr(at)));
  return true;
}

bool Substr(Call& c, Value& out) {
  long long offset = 0, length = 0;
  if (!WholeNumber(c, 1, offset) || !WholeNumber(c, 2, length)) return false;
  const std::vector<std::string> chars = Characters(S(c, 0));
  const long long n = static_cast<long long>(chars.size());
  // A negative offset counts from the end. For "hello" with offset -3 and length 2 the offset
  // becomes 2 and the result is "ll".
  if (offset < 0) offset += n;
  // An offset equal to the length is allowed and gives an empty string.
  if (offset < 0 || offset > n) {
    return Fail(c, 1,
                "offset " + std::to_string(offset) + " is outside a text of " + std::to_string(n) +
                    " characters");
  }
  // A negative length means up to the end, and one that reaches past it is cut. After this the
  // loop's index stays inside `chars`.
  if (length < 0 || offset + length > n) length = n - offset;
  std::string r;
  for (long long i = offset; i < offset + length; ++i) r += chars[static_cast<size_t>(i)];
  return (out = Value::String(r)), true;
}

bool TrimSpace(Call& c, Value& out) {
  const std::string& s = S(c, 0);
  const char* ws = " \t\n\r\f\v";
  const size_t b = s.find_first_not_of(ws);
  // A text of nothing but white space has no first character to keep. Without this return, substr
  // would be called with npos as its start and throw.
  if (b == std::string::npos) return (out = Value::String("")), true;
  return (out = Value::String(s.substr(b, s.find_last_not_of(ws) - b + 1))), true;
}
bool TrimPrefix(Call& c, Value& out) {
  const std::string& s = S(c, 0);
  // rfind with position 0 can only match at the very start, so it tests the prefix without
  // searching the rest. One occurrence is removed, not repeated ones.
  return (out = Value::String(s.rfind(S(c, 1), 0) == 0 ? s.substr(S(c, 1).size()) : s)), true;
}
bool EndsWith(const std::string& s, const std::string& suffix) {
  // The size test must come first: the subtraction is unsigned and would wrap for a suffix longer
  // than the text.
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}
bool TrimSuffix(Call& c, Value& out) {
  const std::string& s = S(c, 0);
  return (out = Value::String(EndsWith(s, S(c, 1)) ? s.substr(0, s.size() - S(c, 1).size()) : s)),
         true;
}
bool StartsWithF(Call& c, Value& out) {
  return (out = Value::Bool(S(c, 0).rfind(S(c, 1), 0) == 0)), true;
}
bool EndsWithF(Call& c, Value& out) {
  return (out = Value::Bool(EndsWith(S(c, 0), S(c, 1)))), true;
}
bool StrContains(Call& c, Value& out) {
  return (out = Value::Bool(S(c, 0).find(S(c, 1)) != std::string::npos)), true;
}

// The shape depends on the pattern, not on the text. Without groups it is the matched text; with
// groups it is a list of them, the whole match left out. For "ab12", "[a-z]+" gives "ab" and
// "([a-z]+)([0-9]+)" gives ["ab", "12"]. A group that took no part gives "".
Value MatchValue(const std::smatch& m, const std::regex& re) {
  (void)re;
  if (m.size() == 1) return Value::String(m.str(0));
  Value groups = Value::List();
  for (size_t i = 1; i < m.size(); ++i) groups.list.push_back(Value::String(m.str(i)));
  return groups;
}

bool Regex(Call& c, Value& out) {
  std::regex re;
  if (!MakeRegex(c, 0, S(c, 0), re)) return false;
  std::smatch m;
  // The match results hold iterators into the searched string. `s` refers to the call's own
  // argument, so they are still good when MatchValue reads them.
  const std::string& s = S(c, 1);
  try {
    // No match is an error here, while regexall answers the same case with an empty list.
    if (!std::regex_search(s, m, re)) return Fail(c, 1, "the pattern does not match");
  } catch (const std::regex_error&) {
    return Fail(c, 0, "the regular expression is too complex for this text");
  }
  return (out = MatchValue(m, re)), true;
}

bool RegexAll(Call& c, Value& out) {
  std::regex re;
  if (!MakeRegex(c, 0, S(c, 0), re)) return false;
  out = Value::List();
  const std::string& s = S(c, 1);
  try {
    for (auto it = std::sregex_iterator(s.begin(), s.end(), re); it != std::sregex_iterator();
         ++it) {
      out.list.push_back(MatchValue(*it, re));
    }
  } catch (const std::regex_error&) {
    return Fail(c, 0, "the regular expression is too complex for this text");
  }
  return true;
}

// --- collections

bool Concat(Call& c, Value& out) {
  out = Value::List();
  for (const auto& a : c.args) {
    // The result is a new list, so a mark on a source list is passed to the elements taken from
    // it; elements of the other lists do not get it.
    for (const auto& e : a.list) out.list.push_back(Marked(e, a.sensitive));
  }
  return true;
}

bool Contains(Call& c, Value& out) {
  for (const auto& e : L(c, 0)) {
    if (Equal(e, c.args[1])) return (out = Value::Bool(true)), true;
  }
  return (out = Value::Bool(false)), true;
}

// Keeps the first of equal values and their order: [3, 1, 3] gives [3, 1]. Each element is
// compared with all those kept so far, so the cost grows with the square of the length.
std::vector<Value> Distinct(const std::vector<Value>& in) {
  std::vector<Value> out;
  for (const auto& e : in) {
    if (std::none_of(out.begin(), out.end(), [&](const Value& o) { return Equal(o, e); })) {
      out.push_back(e);
    }
  }
  return out;
}

bool DistinctF(Call& c, Value& out) { return (out = Value::List(Distinct(L(c, 0)))), true; }

bool Element(Call& c, Value& out) {
  long long i = 0;
  if (!WholeNumber(c, 1, i)) return false;
  const auto& l = L(c, 0);
  // Both checks guard the line that picks the element: an empty list would make it divide by zero,
  // and a negative index would turn into a huge unsigned one. With three elements, index 5 gives 5
  // % 3 = 2, the last.
  if (l.empty()) return Fail(c, 0, "cannot take an element of an empty list");
  if (i < 0) return Fail(c, 1, "the index must not be negative");
  // It wraps around, as documented.
  out = l[static_cast<size_t>(i) % l.size()];
  return true;
}

void FlattenInto(const std::vector<Value>& in, std::vector<Value>& out, int depth) {
  for (const auto& e : in) {
    // Nested lists are opened in place, so [1, [2, [3]]] gives [1, 2, 3]. Past kMaxDepth a list is
    // added as it stands, which bounds the recursion.
    if (e.kind == Kind::kList && depth < kMaxDepth) {
      FlattenInto(e.list, out, depth + 1);
    } else {
      out.push_back(e);
    }
  }
}
bool Flatten(Call& c, Value& out) {
  out = Value::List();
  FlattenInto(L(c, 0), out.list, 0);
  return true;
}

bool IndexF(Call& c, Value& out) {
  const auto& l = L(c, 0);
  for (size_t i = 0; i < l.size(); ++i) {
    // Gives the position of the first equal element, counted from zero. Unlike contains, a value
    // that is not there is an error.
    if (Equal(l[i], c.args[1])) return (out = Value::Number(static_cast<double>(i))), true;
  }
  return Fail(c, 1, "the value is not in the list");
}

bool Keys(Call& c, Value& out) {
  out = Value::List();
  for (const auto& [k, _] : c.args[0].object) out.list.push_back(Value::String(k));
  return true;
}
bool Values(Call& c, Value& out) {
  out = Value::List();
  for (const auto& [_, v] : c.args[0].object) out.list.push_back(v);
  return true;
}

// The table lets any value in, so the kind is checked here. Strings are counted in characters, not
// bytes.
bool Length(Call& c, Value& out) {
  const Value& a = c.args[0];
  double n = 0;
  if (a.kind == Kind::kList)
    n = static_cast<double>(a.list.size());
  else if (a.kind == Kind::kObject)
    n = static_cast<double>(a.object.size());
  else if (a.kind == Kind::kString)
    n = static_cast<double>(Characters(a.text).size());
  else
    return Fail(c, 0, std::string("must be a list, a map or a string, not ") + KindName(a.kind));
  return (out = Value::Number(n)), true;
}

bool Lookup(Call& c, Value& out) {
  const auto& m = c.args[0].object;
  auto it = m.find(S(c, 1));
  // A key that is present wins even if its value is null; the default counts only for a missing
  // key.
  if (it != m.end()) return (out = it->second), true;
  if (c.args.size() > 2) return (out = c.args[2]), true;
  return Fail(c, 1, "key \"" + S(c, 1) + "\" not found and no default given");
}

bool Merge(Call& c, Value& out) {
  out = Value::Object();
  for (size_t i = 0; i < c.args.size(); ++i) {
    // The table takes any value so that null can stand for "nothing to add". Everything else that
    // is not an object is refused here.
    if (c.args[i].IsNull()) continue;
    if (c.args[i].kind != Kind::kObject) {
      return Fail(c, static_cast<int>(i),
                  std::string("must be a map or object, not ") + KindName(c.args[i].kind));
    }
    // Later arguments overwrite earlier ones: {a = 1, b = 2} with {b = 3} gives a = 1, b = 3. Each
    // value takes along the mark of the object it came from.
    for (const auto& [k, v] : c.args[i].object) out.object[k] = Marked(v, c.args[i].sensitive);
  }
  return true;
}

// With one argument that is the limit, counted from 0. The limit itself is never included:
// range(3) is 0, 1, 2.
bool Range(Call& c, Value& out) {
  double start = 0, limit = 0, step = 1;
  if (c.args.size() == 1) {
    limit = N(c, 0);
  } else {
    start = N(c, 0);
    limit = N(c, 1);
    // Without a step the direction follows from the bounds, so range(3, 0) counts down: 3, 2, 1. A
    // step that is given is used as it is, and one pointing away from the limit gives an empty
    // list.
    if (c.args.size() > 2)
      step = N(c, 2);
    else
      step = start <= limit ? 1 : -1;
  }
  if (step == 0) return Fail(c, 2, "the step must not be zero");
  // Checked before the list is built, so a huge range is refused without using the memory. The
  // division needs the zero test above.
  if ((limit - start) / step > 1024 * 1024) return Fail(c, -1, "the range has too many elements");
  out = Value::List();
  for (double v = start; step > 0 ? v < limit : v > limit; v += step) {
    out.list.push_back(Value::Number(v));
  }
  return true;
}

bool Reverse(Call& c, Value& out) {
  out = Value::List(L(c, 0));
  std::reverse(out.list.begin(), out.list.end());
  return true;
}

// Orders values of mixed kinds for SetOf: first by kind, in the order of the enum, then by value.
// Lists, objects and other kinds without a simple order are compared by their JSON text.
bool LessForSet(const Value& a, const Value& b) {
  if (a.kind != b.kind) return a.kind < b.kind;
  if (a.kind == Kind::kString) return a.text < b.text;
  if (a.kind == Kind::kNumber) return a.number < b.number;
  if (a.kind == Kind::kBool) return a.boolean < b.boolean;
  return PlainJson(a).dump(-1, ' ', false, Json::error_handler_t::replace) <
         PlainJson(b).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A set has no order of its own; keeping its elements sorted makes it one.
Value SetOf(std::vector<Value> items) {
  // Duplicates go first, then the sort. Two lists with the same elements in another order then
  // give the same result: ["b", "a", "b"] and ["a", "b"] both become ["a", "b"].
  items = Distinct(items);
  std::stable_sort(items.begin(), items.end(), LessForSet);
  return Value::List(std::move(items));
}

bool SetUnion(Call& c, Value& out) {
  std::vector<Value> all;
  for (const auto& a : c.args) all.insert(all.end(), a.list.begin(), a.list.end());
  return (out = SetOf(std::move(all))), true;
}
bool SetIntersection(Call& c, Value& out) {
  std::vector<Value> kept;
  for (const auto& e : L(c, 0)) {
    bool everywhere = true;
    // An element of the first list is kept if every other list has an equal one; the loop stops at
    // the first list without it. With a single list all are kept, and SetOf still removes
    // duplicates and sorts.
    for (size_t i = 1; i < c.args.size() && everywhere; ++i) {
      everywhere =
          std::any_of(L(c, i).begin(), L(c, i).end(), [&](const Value& o) { return Equal(o, e); });
    }
    if (everywhere) kept.push_back(e);
  }
  return (out = SetOf(std::move(kept))), true;
}

bool Slice(Call& c, Value& out) {
  long long from = 0, to = 0;
  if (!WholeNumber(c, 1, from) || !WholeNumber(c, 2, to)) return false;
  const auto& l = L(c, 0);
  const long long n = static_cast<long long>(l.size());
  // The range is half open, so slice(l, 1, 3) takes the elements at 1 and 2, and equal indexes
  // give an empty list. These checks keep the iterator arithmetic below inside the list.
  if (from < 0 || from > n)
    return Fail(c, 1,
                "start index " + std::to_string(from) + " out of range for a list of " +
                    std::to_string(n) + " elements");
  if (to < from || to > n)
    return Fail(c, 2,
                "end index " + std::to_string(to) + " out of range (from " + std::to_string(from) +
                    " to " + std::to_string(n) + ")");
  out = Value::List(std::vector<Value>(l.begin() + from, l.begin() + to));
  return true;
}

bool Sort(Call& c, Value& out) {
  std::vector<Value> l = L(c, 0);
  for (size_t i = 0; i < l.size(); ++i) {
    std::string text;
    if (!AsText(l[i], text)) return Fail(c, 0, "element " + std::to_string(i) + " is not text");
    // Elements become strings before sorting, so numbers are ordered as text and "10" comes before
    // "9". The new value has to be given the mark of the element it replaces.
    l[i] = Marked(Value::String(text), l[i].sensitive);
  }
  std::stable_sort(l.begin(), l.end(),
                   [](const Value& a, const Value& b) { return a.text < b.text; });
  return (out = Value::List(std::move(l))), true;
}

bool ZipMap(Call& c, Value& out) {
  // Checked first because the loop below uses one index for both lists.
  if (L(c, 0).size() != L(c, 1).size()) {
    return Fail(c, 1,
                "has " + std::to_string(L(c, 1).size()) + " elements for " +
                    std::to_string(L(c, 0).size()) + " keys");
  }
  out = Value::Object();
  for (size_t i = 0; i < L(c, 0).size(); ++i) {
    std::string k;
    if (!AsText(L(c, 0)[i], k)) return Fail(c, 0, "key " + std::to_string(i) + " is not text");
    // If a key comes twice, the later value replaces the earlier one.
    out.object[k] = L(c, 1)[i];
  }
  return true;
}

bool ToSet(Call& c, Value& out) { return (out = SetOf(L(c, 0))), true; }
// The table row already demands a list, so there is nothing left to convert; tomap does the same
// for objects.
bool ToList(Call& c, Value& out) { return (out = c.args[0]), true; }
bool ToMap(Call& c, Value& out) { return (out = c.args[0]), true; }
bool ToString(Call& c, Value& out) {
  const Value& a = c.args[0];
  // Null stays null instead of becoming text or an error, as in tonumber and tobool.
  if (a.IsNull()) return (out = a), true;
  std::string text;
  if (!AsText(a, text))
    return Fail(c, 0, std::string("a ") + KindName(a.kind) + " has no text form; use jsonencode()");
  return (out = Value::String(text)), true;
}
bool ToNumber(Call& c, Value& out) {
  const Value& a = c.args[0];
  if (a.IsNull() || a.kind == Kind::kNumber) return (out = a), true;
  if (a.kind == Kind::kString && !a.text.empty()) {
    char* end = nullptr;
    const double d = std::strtod(a.text.c_str(), &end);
    // The whole text must have been used, and the result must be finite: strtod also reads "inf"
    // and "nan" and returns infinity for something like "1e999".
    if (*end == '\0' && std::isfinite(d)) return (out = Value::Number(d)), true;
  }
  std::string text;
  AsText(a, text);
  return Fail(
      c, 0,
      "cannot turn " +
          (a.kind == Kind::kString ? "\"" + text + "\"" : std::string("a ") + KindName(a.kind)) +
          " into a number");
}
bool ToBool(Call& c, Value& out) {
  const Value& a = c.args[0];
  if (a.IsNull() || a.kind == Kind::kBool) return (out = a), true;
  // Only the exact lower-case words count. "True", "1" and numbers are refused.
  if (a.kind == Kind::kString && (a.text == "true" || a.text == "false")) {
    return (out = Value::Bool(a.text == "true")), true;
  }
  return Fail(c, 0, std::string("cannot turn a ") + KindName(a.kind) + " into a bool");
}

bool Coalesce(Call& c, Value& out) {
  for (const auto& a : c.args) {
    // An unknown value may still turn out to be null or empty, so the choice cannot be made yet.
    // One that stands after the first usable argument is not reached and does not matter.
    if (a.IsUnknown()) return (out = Value::Unknown()), true;
    if (a.IsNull() || (a.kind == Kind::kString && a.text.empty())) continue;
    return (out = a), true;
  }
  return Fail(c, -1, "every argument is null or empty");
}
bool CoalesceList(Call& c, Value& out) {
  for (const auto& a : c.args) {
    // Falls back to an empty list when every list is empty, where coalesce would fail.
    if (!a.list.empty()) return (out = a), true;
  }
  return (out = Value::List()), true;
}
bool One(Call& c, Value& out) {
  const auto& l = L(c, 0);
  // Turns a list of zero or one element into null or that element.
  if (l.empty()) return (out = Value::Null()), true;
  if (l.size() > 1)
    return Fail(c, 0, "has " + std::to_string(l.size()) + " elements; one() takes at most one");
  return (out = l[0]), true;
}

// --- encodings

bool JsonEncode(Call& c, Value& out) {
  return (out = Value::String(
              PlainJson(c.args[0]).dump(-1, ' ', false, Json::error_handler_t::replace))),
         true;
}
bool JsonDecode(Call& c, Value& out) {
  // The false turns exceptions off, so bad input comes back as a discarded value, tested on the
  // next line.
  Json j = Json::parse(S(c, 0), nullptr, false);
  if (j.is_discarded()) return Fail(c, 0, "is not valid JSON");
  return (out = FromJson(j)), true;
}

const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool Base64Encode(Call& c, Value& out) {
  const std::string& s = S(c, 0);
  std::string r;
  // Three bytes make 24 bits, written as four groups of 6. For "Ma", v is 0x4D6100 and the indexes
  // are 19, 22 and 4, so the text is "TWE" and one '=' fills the missing third byte.
  for (size_t i = 0; i < s.size(); i += 3) {
    unsigned v = static_cast<unsigned char>(s[i]) << 16;
    if (i + 1 < s.size()) v |= static_cast<unsigned char>(s[i + 1]) << 8;
    if (i + 2 < s.size()) v |= static_cast<unsigned char>(s[i + 2]);
    r += kBase64[(v >> 18) & 63];
    r += kBase64[(v >> 12) & 63];
    r += i + 1 < s.size() ? kBase64[(v >> 6) & 63] : '=';
    r += i + 2 < s.size() ? kBase64[v & 63] : '=';
  }
  return (out = Value::String(r)), true;
}
bool Base64Decode(Call& c, Value& out) {
  const std::string& s = S(c, 0);
  if (s.size() % 4 != 0) return Fail(c, 0, "is not base64 (its length is not a multiple of 4)");
  std::string r;
  for (size_t i = 0; i < s.size(); i += 4) {
    unsigned v = 0;
    int pad = 0;
    for (size_t k = 0; k < 4; ++k) {
      const char ch = s[i + k];
      unsigned d = 0;
      // '=' may stand only in the last two places of the last group. Its six bits count as 0, and
      // the bytes they would make are not written below.
      if (ch == '=' && i + 4 == s.size() && k >= 2) {
        ++pad;
      } else {
        const char* at = std::strchr(kBase64, ch);
        // strchr also finds the terminating zero, so a zero character must be refused by hand. A
        // set `pad` means ordinary text came after a '='.
        if (!at || ch == '\0' || pad)
          return Fail(c, 0, "is not base64 (character " + std::to_string(i + k + 1) + ")");
        d = static_cast<unsigned>(at - kBase64);
      }
      v = (v << 6) | d;
    }
    r += static_cast<char>((v >> 16) & 255);
    // One '=' leaves two bytes and two leave one, so "TWE=" gives "Ma" again.
    if (pad < 2) r += static_cast<char>((v >> 8) & 255);
    if (pad < 1) r += static_cast<char>(v & 255);
  }
  size_t bad = 0;
  // Decoded bytes become a string value, and those are text, so binary content is refused.
  if (!ValidUtf8(r, bad)) return Fail(c, 0, "does not decode to UTF-8 text");
  return (out = Value::String(r)), true;
}
bool UrlEncode(Call& c, Value& out) {
  std::string r;
  // The loop takes bytes as unsigned: a negative char would be widened and print more than two hex
  // digits. Multi-byte characters are escaped byte by byte, so é becomes %C3%A9 and a space %20.
  for (unsigned char ch : S(c, 0)) {
    if (std::isalnum(ch) || ch == '-' || ch == '_' || ch == '.' || ch == '~') {
      r += static_cast<char>(ch);
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", ch);
      r += buf;
    }
  }
  return (out = Value::String(r)), true;
}

// --- files

std::string ResolvedPath(const Scope& scope, const std::string& path) {
  // Relative paths start at the module's directory, not the process's. The clean-up works on the
  // text alone, without asking the file system: "../b.txt" in "mods/a" becomes "mods/b.txt". Error
  // messages and recorded reads both use this form.
  std::filesystem::path p(path);
  if (p.is_relative()) p = std::filesystem::path(scope.module_dir) / p;
  return p.lexically_normal().string();
}

bool ReadText(Call& c, const std::string& path, std::string& content) {
  const std::string resolved = ResolvedPath(c.scope, path);
  std::error_code ec;
  // The overload with an error code does not throw. A failed query counts as no regular file, and
  // the same message path serves both cases.
  if (!std::filesystem::is_regular_file(resolved, ec)) {
    return Fail(c, 0,
                "no file \"" + resolved + "\"" +
                    (std::filesystem::exists(resolved, ec) ? " (not a regular file)" : ""));
  }
  std::ifstream in(resolved, std::ios::binary);
  std::ostringstream buf;
  buf << in.rdbuf();
  // The test is on `in`, not on `buf`: copying an empty file inserts no characters, which sets the
  // fail bit of `buf`, so testing that would refuse empty files.
  if (!in) return Fail(c, 0, "cannot read \"" + resolved + "\"");
  content = buf.str();
  size_t bad = 0;
  if (!ValidUtf8(content, bad)) {
    return Fail(c, 0,
                "\"" + resolved + "\" is not UTF-8 text (byte " + std::to_string(bad + 1) + ")");
  }
  // Recorded only after the content has passed every check, under the resolved path. The scope may
  // come without a place to record.
  if (c.scope.files) c.scope.files->Add(resolved, content);
  return true;
}

bool File(Call& c, Value& out) {
  std::string content;
  if (!ReadText(c, S(c, 0), content)) return false;
  return (out = Value::String(std::move(content))), true;
}
// Directories and paths that cannot be queried give false rather than an error.
bool FileExists(Call& c, Value& out) {
  std::error_code ec;
  return (out = Value::Bool(std::filesystem::is_regular_file(ResolvedPath(c.scope, S(c, 0)), ec))),
         true;
}
bool TemplateFile(Call& c, Value& out) {
  std::string content;
  if (!ReadText(c, S(c, 0), content)) return false;
  // The template is read through ReadText, so it is recorded like any other file. Parse errors and
  // evaluation errors are both reported against argument 0, with the offset counted from 1.
  Parsed parsed = ParseTemplateText(content);
  const std::string resolved = ResolvedPath(c.scope, S(c, 0));
  if (parsed.error) {
    return Fail(c, 0,
                "\"" + resolved + "\", offset " + std::to_string(parsed.error->pos + 1) + ": " +
                    parsed.error->message);
  }
  const auto& vars = c.args[1].object;
  // The copy keeps the directories, workspace and the other named values, and replaces only the
  // resolver, so other references see just the variables passed in. The lambda holds a reference
  // to `vars`, which is fine because `inner` does not outlive this call.
  Scope inner = c.scope;
  inner.resolve = [&vars](const Traversal& t, Resolved& r, std::string& error) {
    auto it = vars.find(t.root);
    if (it == vars.end()) {
      error = "the template refers to \"" + t.root + "\", which its variables do not hold";
      return false;
    }
    r.value = it->second;
    // Only the root name has been looked up; zero consumed steps leaves the whole rest of the
    // traversal to the evaluator.
    r.consumed = 0;
    return true;
  };
  Outcome o = Evaluate(*parsed.root, inner);
  if (o.error) {
    return Fail(c, 0,
                "\"" + resolved + "\", offset " + std::to_string(o.error->pos + 1) + ": " +
                    o.error->message);
  }
  std::string text;
  // An unknown result is not an error: it has no text yet and is passed on as unknown.
  if (!o.value.IsUnknown() && !AsText(o.value, text)) {
    return Fail(c, 0, "\"" + resolved + "\" does not make text");
  }
  out = o.value.IsUnknown() ? o.value : Value::String(text);
  return true;
}

// --- hashes

// The digest of `bytes` into `out`, as hexadecimal unless `raw`.
bool Digest(Call& c, DigestKind kind, const std::string& bytes, std::string& out,
            bool raw = false) {
  auto d = RawDigest(kind, bytes);
  // No argument is blamed, as the failure comes from the digest itself. With `raw`, `out` gets the
  // bytes, which uuidv5 needs.
  if (!d.ok()) return Fail(c, -1, d.status().message());
  out = raw ? *d : HexOf(*d);
  return true;
}
bool HexDigest(Call& c, DigestKind kind, Value& out) {
  std::string hex;
  if (!Digest(c, kind, S(c, 0), hex)) return false;
  out = Value::String(hex);
  return true;
}
bool Md5(Call& c, Value& out) { return HexDigest(c, DigestKind::kMd5, out); }
bool Sha1(Call& c, Value& out) { return HexDigest(c, DigestKind::kSha1, out); }
bool Sha256(Call& c, Value& out) { return HexDigest(c, DigestKind::kSha256, out); }

// Hyphens are skipped wherever they stand; what counts is exactly 32 hex digits, which make 16
// bytes. The bytes are appended, so `bytes` must be empty when passed in.
bool ParseUuid(const std::string& s, std::string& bytes) {
  std::string hex;
  for (char ch : s) {
    if (ch == '-') continue;
    if (!std::isxdigit(static_cast<unsigned char>(ch))) return false;
    hex += ch;
  }
  if (hex.size() != 32) return false;
  for (size_t i = 0; i < 32; i += 2)
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return true;
}

bool UuidV5(Call& c, Value& out) {
  static const std::map<std::string, std::string> kNamespaces = {
      {"dns", "6ba7b810-9dad-11d1-80b4-00c04fd430c8"},
      {"url", "6ba7b811-9dad-11d1-80b4-00c04fd430c8"},
      {"oid", "6ba7b812-9dad-11d1-80b4-00c04fd430c8"},
      {"x500", "6ba7b814-9dad-11d1-80b4-00c04fd430c8"},
  };
  auto known = kNamespaces.find(S(c, 0));
  std::string ns;
  // A short name is replaced by its UUID, and any other text must be a UUID itself. Both take the
  // same route through ParseUuid.
  if (!ParseUuid(known != kNamespaces.end() ? known->second : S(c, 0), ns)) {
    return Fail(c, 0, "must be dns, url, oid, x500 or a UUID");
  }
  std::string digest;
  // The hash runs over the 16 raw bytes of the namespace followed by the name, not over the
  // namespace's printed form.
  if (!Digest(c, DigestKind::kSha1, ns + S(c, 1), digest, true)) return false;
  auto* d = reinterpret_cast<unsigned char*>(digest.data());
  // Puts the version, 5, into the upper half of byte 6 and the variant bits 10 at the top of byte
  // 8: 0xAB becomes 0x5B and 0xFF becomes 0xBF. This has to happen before the bytes are printed.
  d[6] = static_cast<unsigned char>((d[6] & 0x0F) | 0x50);
  d[8] = static_cast<unsigned char>((d[8] & 0x3F) | 0x80);
  std::string r;
  char buf[3];
  // SHA-1 gives 20 bytes, of which the first 16 are used. Hyphens before bytes 4, 6, 8 and 10 give
  // the usual groups of 8-4-4-4-12 digits.
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) r += '-';
    std::snprintf(buf, sizeof buf, "%02x", d[i]);
    r += buf;
  }
  return (out = Value::String(r)), true;
}

// Stands in the rows of try and can, so that lookup and the list of names include them. It fails
// with a message if it is ever run.
bool Unreachable(Call& c, Value&) { return Fail(c, -1, "evaluated by the evaluator itself"); }

// After the parameter kinds comes how many of the last ones may be left out: lookup has 1, its
// default, and range has 2, so it runs with one number. The kind after that, if given, is for any
// number of further arguments. Functions read their arguments by position, so a row and its
// function must change together.
const std::vector<Function>& Table() {
  static const std::vector<Function> table = {
      {"abs", {P::kNumber}, 0, std::nullopt, false, Abs},
      {"ceil", {P::kNumber}, 0, std::nullopt, false, Ceil},
      {"floor", {P::kNumber}, 0, std::nullopt, false, Floor},
      {"max", {P::kNumber}, 0, P::kNumber, false, Max},
      {"min", {P::kNumber}, 0, P::kNumber, false, Min},
      {"parseint", {P::kString, P::kNumber}, 0, std::nullopt, false, ParseInt},
      {"chomp", {P::kString}, 0, std::nullopt, false, Chomp},
      {"format", {P::kString}, 0, P::kAny, false, Format},
      {"formatlist", {P::kString}, 0, P::kAny, false, FormatList},
      {"join", {P::kString, P::kList}, 0, P::kList, false, Join},
      {"lower", {P::kString}, 0, std::nullopt, false, Lower},
      {"upper", {P::kString}, 0, std::nullopt, false, Upper},
      {"replace", {P::kString, P::kString, P::kString}, 0, std::nullopt, false, Replace},
      {"split", {P::kString, P::kString}, 0, std::nullopt, false, Split},
      {"substr", {P::kString, P::kNumber, P::kNumber}, 0, std::nullopt, false, Substr},
      {"title", {P::kString}, 0, std::nullopt, false, Title},
      {"trimspace", {P::kString}, 0, std::nullopt, false, TrimSpace},
      {"trimprefix", {P::kString, P::kString}, 0, std::nullopt, false, TrimPrefix},
      {"trimsuffix", {P::kString, P::kString}, 0, std::nullopt, false, TrimSuffix},
      {"startswith", {P::kString, P::kString}, 0, std::nullopt, false, StartsWithF},
      {"endswith", {P::kString, P::kString}, 0, std::nullopt, false, EndsWithF},
      {"strcontains", {P::kString, P::kString}, 0, std::nullopt, false, StrContains},
      {"regex", {P::kString, P::kString}, 0, std::nullopt, false, Regex},
      {"regexall", {P::kString, P::kString}, 0, std::nullopt, false, RegexAll},
      {"concat", {}, 0, P::kList, true, Concat},
      {"contains", {P::kList, P::kAny}, 0, std::nullopt, false, Contains},
      {"distinct", {P::kList}, 0, std::nullopt, false, DistinctF},
      {"element", {P::kList, P::kNumber}, 0, std::nullopt, false, Element},
      {"flatten", {P::kList}, 0, std::nullopt, false, Flatten},
      {"index", {P::kList, P::kAny}, 0, std::nullopt, false, IndexF},
      {"keys", {P::kObject}, 0, std::nullopt, true, Keys},
      {"values", {P::kObject}, 0, std::nullopt, true, Values},
      {"length", {P::kAny}, 0, std::nullopt, true, Length},
      {"lookup", {P::kObject, P::kString, P::kAny}, 1, std::nullopt, true, Lookup},
      {"merge", {}, 0, P::kAny, true, Merge},
      {"range", {P::kNumber, P::kNumber, P::kNumber}, 2, std::nullopt, false, Range},
      {"reverse", {P::kList}, 0, std::nullopt, true, Reverse},
      {"setunion", {P::kList}, 0, P::kList, false, SetUnion},
      {"setintersection", {P::kList}, 0, P::kList, false, SetIntersection},
      {"slice", {P::kList, P::kNumber, P::kNumber}, 0, std::nullopt, true, Slice},
      {"sort", {P::kList}, 0, std::nullopt, false, Sort},
      {"zipmap", {P::kList, P::kList}, 0, std::nullopt, false, ZipMap},
      {"toset", {P::kList}, 0, std::nullopt, false, ToSet},
      {"tolist", {P::kList}, 0, std::nullopt, true, ToList},
      {"tomap", {P::kObject}, 0, std::nullopt, true, ToMap},
      {"tostring", {P::kAny}, 0, std::nullopt, false, ToString},
      {"tonumber", {P::kAny}, 0, std::nullopt, false, ToNumber},
      {"tobool", {P::kAny}, 0, std::nullopt, false, ToBool},
      {"coalesce", {P::kAny}, 0, P::kAny, true, Coalesce, true},
      {"coalescelist", {P::kList}, 0, P::kList, true, CoalesceList},
      {"one", {P::kList}, 0, std::nullopt, true, One},
      {"try", {P::kAny}, 0, P::kAny, true, Unreachable},
      {"can", {P::kAny}, 0, std::nullopt, true, Unreachable},
      {"jsonencode", {P::kAny}, 0, std::nullopt, false, JsonEncode},
      {"jsondecode", {P::kString}, 0, std::nullopt, false, JsonDecode},
      {"base64encode", {P::kString}, 0, std::nullopt, false, Base64Encode},
      {"base64decode", {P::kString}, 0, std::nullopt, false, Base64Decode},
      {"urlencode", {P::kString}, 0, std::nullopt, false, UrlEncode},
      {"file", {P::kString}, 0, std::nullopt, false, File},
      {"fileexists", {P::kString}, 0, std::nullopt, false, FileExists},
      {"templatefile", {P::kString, P::kObject}, 0, std::nullopt, true, TemplateFile},
      {"md5", {P::kString}, 0, std::nullopt, false, Md5},
      {"sha1", {P::kString}, 0, std::nullopt, false, Sha1},
      {"sha256", {P::kString}, 0, std::nullopt, false, Sha256},
      {"uuidv5", {P::kString, P::kString}, 0, std::nullopt, false, UuidV5},
  };
  return table;
}

}  // namespace

const Function* FindFunction(const std::string& name) {
  // Every call of every evaluation looks its function up.
  static const std::unordered_map<std::string_view, const Function*> by_name = [] {
    std::unordered_map<std::string_view, const Function*> m;
    // The keys are views of the names and the values point to the rows, so the table must not
    // change once this map is built. If two rows shared a name, emplace would keep the first.
    for (const auto& f : Table()) m.emplace(f.name, &f);
    return m;
  }();
  auto it = by_name.find(name);
  // An unknown name gives null, which the caller must check.
  return it == by_name.end() ? nullptr : it->second;
}

std::vector<std::string> FunctionNames() {
  std::vector<std::string> out;
  // The names come in table order, not sorted.
  for (const auto& f : Table()) out.push_back(f.name);
  return out;
}

}  // namespace cairn_lite::expr
