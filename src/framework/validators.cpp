/*
 * Builds the checks and difference suppressors that a schema attaches to its attributes. Each
 * factory captures its settings in a lambda that takes a value and the attribute's name and
 * returns error texts, none meaning a pass. The lambdas test the JSON kind first, so a mistyped
 * value becomes an error text instead of an exception from the typed read.
 */
#include "framework/validators.h"

#include <algorithm>
#include <cctype>

#include "common/json_syntax.h"
#include "framework/text_format.h"

namespace framework {
namespace {

std::string Lower(std::string text) {
  // The unsigned char parameter matters: std::tolower is undefined for the negative values a plain
  // char can hold.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Case is folded only for the comparison; the message shows the words and the value as written.
// With the word "RS256", the value "rs256" passes when case is ignored and otherwise ends in "one
// of [RS256], got rs256".
ValidateFunc OneOfImpl(std::vector<std::string> words, bool ignore_case) {
  return [words = std::move(words), ignore_case](const nlohmann::json& value,
                                                 const std::string& name) {
    std::vector<std::string> errors;
    if (!value.is_string()) {
      errors.push_back("expected type of " + name + " to be string");
      return errors;
    }
    std::string given = value.get<std::string>();
    std::string compared = ignore_case ? Lower(given) : given;
    for (const auto& word : words) {
      if ((ignore_case ? Lower(word) : word) == compared) return errors;
    }
    errors.push_back("expected " + name + " to be one of " + FormatList(words) + ", got " + given);
    return errors;
  };
}

}  // namespace

ValidateFunc OneOf(std::vector<std::string> words) { return OneOfImpl(std::move(words), false); }

ValidateFunc OneOfIgnoreCase(std::vector<std::string> words) {
  return OneOfImpl(std::move(words), true);
}

ValidateFunc AtLeast(long long minimum) {
  return [minimum](const nlohmann::json& value, const std::string& name) {
    std::vector<std::string> errors;
    // A float fails here even when it is whole, such as 5.0.
    if (!value.is_number_integer()) {
      errors.push_back("expected type of " + name + " to be integer");
    } else if (long long given = value.get<long long>(); given < minimum) {
      errors.push_back("expected " + name + " to be at least (" + std::to_string(minimum) +
                       "), got " + std::to_string(given));
    }
    return errors;
  };
}

ValidateFunc MatchesPattern(const RE2& pattern, std::string message) {
  // RE2 objects cannot be copied, so the lambda holds a pointer. PartialMatch is unanchored: a
  // pattern that must cover the whole text needs its own ^ and $.
  const RE2* re = &pattern;
  return [re, message = std::move(message)](const nlohmann::json& value, const std::string& name) {
    std::vector<std::string> errors;
    if (!value.is_string()) {
      errors.push_back("expected type of " + name + " to be string");
    } else if (!RE2::PartialMatch(value.get<std::string>(), *re)) {
      errors.push_back("invalid value for " + name + " (" + message + ")");
    }
    return errors;
  };
}

ValidateFunc ValidJson() {
  return [](const nlohmann::json& value, const std::string& name) {
    std::vector<std::string> errors;
    if (!value.is_string()) {
      errors.push_back("expected type of " + name + " to be string");
      return errors;
    }
    const std::string& text = value.get_ref<const std::string&>();
    if (text.empty()) return errors;
    try {
      nlohmann::json parsed = nlohmann::json::parse(text);
      // Only whether parse throws matters; the document itself is dropped.
      static_cast<void>(parsed);
    } catch (const nlohmann::json::exception& e) {
      errors.push_back(Quote(name) +
                       " contains an invalid JSON: " + common::JsonSyntaxKind(e.what()));
    }
    return errors;
  };
}

bool SuppressJsonFormattingDiff(const std::string&, const nlohmann::json& prior,
                                const nlohmann::json& planned) {
  if (!prior.is_string() || !planned.is_string()) return false;
  auto parse = [](const nlohmann::json& text) {
    // With exceptions turned off, bad JSON yields a discarded value, which is not an object and so
    // ends in "do not suppress" below.
    nlohmann::json parsed = nlohmann::json::parse(text.get<std::string>(), nullptr, false);
    return parsed;
  };
  nlohmann::json a = parse(prior);
  nlohmann::json b = parse(planned);
  if (!a.is_object() || !b.is_object()) return false;
  // Object keys are held sorted, so {"a":1,"b":2} equals { "b": 2, "a": 1 }. Arrays and scalars
  // never get here: "[1]" against "[ 1 ]" stays a difference.
  return a == b;
}

bool SuppressLetterCaseDiff(const std::string&, const nlohmann::json& prior,
                            const nlohmann::json& planned) {
  if (!prior.is_string() || !planned.is_string()) return false;
  const auto& a = prior.get_ref<const std::string&>();
  const auto& b = planned.get_ref<const std::string&>();
  // Passing both end iterators makes texts of unequal length compare as different instead of
  // reading past the shorter one.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
    return std::tolower(x) == std::tolower(y);
  });
}

}  // namespace framework
