/*
 * Keeps the texts of one prompt in one language as a JSON document in the body attribute. Put
 * serves as both create and update: it parses the body, sends it, records the id prompt:language
 * and ends in Read. Read compares documents rather than strings, so the recorded body keeps its
 * own layout while its content is unchanged. The listing has no index to ask, so it tries the
 * known prompts in the tenant's languages and keeps those that hold texts.
 */
#include "ossel/resource_ossel_prompt_custom_text.h"

#include <re2/re2.h>

#include <utility>

#include "common/json_syntax.h"
#include "framework/text_format.h"
#include "framework/validators.h"
#include "management/prompt_custom_text.h"
#include "management/tenant.h"
#include "ossel/client_meta.h"
#include "ossel/resource_cycles.h"

namespace ossel {
namespace {

using management::CustomText;
using management::PromptCustomTextManager;
using nlohmann::json;

// Used by the schema's check and by the listing, so a name added here becomes configurable and
// also costs the listing one more request per language.
const std::vector<std::string>& Prompts() {
  static const std::vector<std::string> prompts = {
      "login",
      "login-id",
      "login-password",
      "login-passwordless",
      "login-email-verification",
      "signup",
      "signup-id",
      "signup-password",
      "reset-password",
      "consent",
      "logout",
      "mfa",
      "mfa-otp",
      "mfa-push",
      "mfa-sms",
      "mfa-email",
      "mfa-voice",
      "mfa-phone",
      "mfa-webauthn",
      "mfa-recovery-code",
      "mfa-login-options",
      "device-flow",
      "email-verification",
      "email-otp-challenge",
      "organizations",
      "invitation",
      "status",
      "common",
  };
  return prompts;
}

// The texts as one JSON object; the service keeps them as a document.
framework::ValidateFunc TextDocument() {
  // The checks go from the type to the content, and the first that fails gives the only error,
  // since each relies on the one before it. Put parses the body without catching an exception, so
  // it depends on a text that has passed here.
  return [](const json& value, const std::string& name) -> std::vector<std::string> {
    if (!value.is_string()) return {"expected type of " + name + " to be string"};
    const std::string& text = value.get_ref<const std::string&>();
    if (text.empty()) {
      return {framework::Quote(name) + " is empty: write the texts as a JSON object"};
    }
    json parsed;
    try {
      parsed = json::parse(text);
    } catch (const json::exception& e) {
      return {framework::Quote(name) +
              " contains an invalid JSON: " + common::JsonSyntaxKind(e.what())};
    }
    if (!parsed.is_object()) {
      return {framework::Quote(name) + " must be a JSON object of screens, not a JSON " +
              parsed.type_name()};
    }
    // Stored empty, the texts are the same as none: remove the resource instead.
    if (parsed.empty()) return {framework::Quote(name) + " holds no texts"};
    return {};
  };
}

framework::Schema CustomTextSchema() {
  // Two or three lower-case letters, then any number of parts of 2 to 8 letters or digits: "en",
  // "pt-BR" and "zh-Hant-TW" pass, "EN" and "en_US" do not.
  static const RE2 language("^[a-z]{2,3}(-[A-Za-z0-9]{2,8})*$");
  return {
      {"prompt",
       framework::String().Required().ForceNew().ValidateWith(framework::OneOf(Prompts()))},
      {"language", framework::String().Required().ForceNew().ValidateWith(framework::MatchesPattern(
                       language, "a language is written like en, fr-CA or pt-BR"))},
      {"body", framework::String()
                   .Required()
                   .ValidateWith(TextDocument())
                   .SuppressDiff(framework::SuppressJsonFormattingDiff)},
  };
}

// "login:fr-CA" gives "login" and "fr-CA". An id without a colon comes back whole with an empty
// language, which Read turns into an error.
std::pair<std::string, std::string> PromptAndLanguage(const std::string& id) {
  const auto colon = id.find(':');
  if (colon == std::string::npos) return {id, ""};
  return {id.substr(0, colon), id.substr(colon + 1)};
}

// Takes each screen's texts out of their wrapper, giving a plain object that can be compared with
// a parsed body. FromJson does the reverse, and the two must stay in step.
json AsJson(const CustomText& text) {
  json document = json::object();
  for (const auto& [screen, texts] : text) document[screen] = texts.value;
  return document;
}

// Expects an object with the screens as its top-level keys, as TextDocument demands of the body.
CustomText FromJson(const json& document) {
  CustomText text;
  for (const auto& [screen, texts] : document.items()) text[screen] = {texts};
  return text;
}

common::Status Read(framework::ResourceData& d, const std::any& meta) {
  // Named copies: clang refuses a lambda that captures structured bindings.
  const auto parts = PromptAndLanguage(d.Id());
  const std::string prompt = parts.first;
  const std::string language = parts.second;
  if (language.empty()) {
    return common::Status::Error("\"" + d.Id() + "\" is no prompt:language id",
                                 common::ErrorKind::kInvalidArgument);
  }
  auto answer = PromptCustomTextManager(Api(meta)).Read(prompt, language);
  return ReadOrGone(d, std::move(answer), [&](const CustomText& text) {
    // None stored: the texts are gone.
    if (text.empty()) {
      d.SetId("");
      return;
    }
    d.Set("prompt", prompt);
    d.Set("language", language);
    const json document = AsJson(text);
    // The recorded text stays when it says the same: key order and spacing
    // are the writer's.
    const json recorded = d.Get("body");
    if (recorded.is_string()) {
      // With exceptions turned off, a recorded text that does not parse gives a discarded value
      // and is replaced below. Comparing parsed values makes {"a": 1} and {"a":1} equal, so
      // spacing alone does not rewrite the body.
      const json parsed = json::parse(recorded.get<std::string>(), nullptr, false);
      if (!parsed.is_discarded() && parsed == document) return;
    }
    // Reached when the texts differ or no body is recorded, as after an import. The dump has no
    // spacing and lists its keys in sorted order.
    d.Set("body", document.dump());
  });
}

common::Status Put(framework::ResourceData& d, const std::any& meta) {
  const std::string prompt = d.Get("prompt").get<std::string>();
  const std::string language = d.Get("language").get<std::string>();
  CustomText text = FromJson(json::parse(d.Get("body").get<std::string>()));
  if (auto status = PromptCustomTextManager(Api(meta)).Put(prompt, language, text); !status.ok()) {
    return status;
  }
  // Set after the service has accepted the texts, so a failed create records no id, and before
  // Read, which takes the prompt and language from it.
  d.SetId(prompt + ":" + language);
  return Read(d, meta);
}

// Removing the texts puts an empty document in their place.
common::Status Delete(framework::ResourceData& d, const std::any& meta) {
  const auto [prompt, language] = PromptAndLanguage(d.Id());
  CustomText none;
  return DeleteOrGone(PromptCustomTextManager(Api(meta)).Put(prompt, language, none));
}

}  // namespace

framework::Resource newPromptCustomText() {
  // Put can stand for both steps because prompt and language force a new object: an update changes
  // the body alone and arrives at the same id.
  return ResourceOf(CustomTextSchema(), Put, Read, Put, Delete);
}

common::StatusOr<std::vector<std::string>> ListPromptCustomTexts(const std::any& meta) {
  auto settings = management::TenantManager(Api(meta)).Read();
  if (!settings.ok()) return settings.status();
  std::vector<std::string> languages;
  for (const auto& locale : settings->GetEnabledLocales()) {
    if (locale.is_string()) languages.push_back(locale.get<std::string>());
  }
  // Locales that are no text were skipped above. A tenant that names no usable locale is searched
  // in English, as the loops below would otherwise find nothing.
  if (languages.empty()) languages.push_back("en");
  const PromptCustomTextManager manager(Api(meta));
  std::vector<std::string> ids;
  // Sends one request for each pair, one after another: 28 prompts in 3 languages make 84 reads. A
  // pair without texts is left out, while a read that fails ends the listing with its error.
  for (const std::string& prompt : Prompts()) {
    for (const std::string& language : languages) {
      auto text = manager.Read(prompt, language);
      if (!text.ok()) return text.status();
      if (!text->empty()) ids.push_back(prompt + ":" + language);
    }
  }
  return ids;
}

}  // namespace ossel
