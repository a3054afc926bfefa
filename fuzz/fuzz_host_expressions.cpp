// The expression language: any text parsed as a configuration text and as
// one expression, then evaluated over known, unknown and secret values.
#include <cstddef>
#include <cstdint>
#include <string>

#include "config/expressions/evaluator.h"
#include "config/expressions/parser.h"

namespace {

using cairn_lite::expr::Value;

// Answers `var.<name>` alone and lets the name pick the kind of value, so even a short input can
// reach each case: `var.u` is unknown, `var.s` is text marked secret, and any other name gives the
// same object with a list, a map and a number inside. Other roots, or a first step that is not
// text, take the error path.
cairn_lite::expr::Scope FuzzScope() {
  cairn_lite::expr::Scope scope;
  scope.module_dir = "/nonexistent/module";
  scope.resolve = [](const cairn_lite::expr::Traversal& t, cairn_lite::expr::Resolved& r,
                     std::string& error) {
    if (t.root != "var" || t.steps.empty() || !t.steps[0].is_string()) {
      error = "unknown";
      return false;
    }
    const std::string name = t.steps[0].get<std::string>();
    // Only the name counts as used: of `var.x.l[0]`, the steps after `x` are not resolved here.
    r.consumed = 1;
    if (name == "u") {
      r.value = Value::Unknown();
    } else if (name == "s") {
      r.value = cairn_lite::expr::Marked(Value::String("secret"), true);
    } else {
      r.value = cairn_lite::expr::FromJson(
          cairn_lite::Json::parse(R"({"l":[1,"a",null,[true]],"m":{"k":"v"},"n":2.5})"));
    }
    return true;
  };
  return scope;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  // Built once and shared by all inputs; `resolve` captures nothing, so no input can change it for
  // the next.
  static const cairn_lite::expr::Scope scope = FuzzScope();
  for (const auto& parsed :
       {cairn_lite::expr::ParseTemplateText(text), cairn_lite::expr::ParseExpression(text)}) {
    if (parsed.error || !parsed.root) continue;
    (void)cairn_lite::expr::TraversalsIn(*parsed.root);
    auto out = cairn_lite::expr::Evaluate(*parsed.root, scope);
    if (!out.error) {
      cairn_lite::Json unknown = cairn_lite::Json::array();
      (void)cairn_lite::expr::ToJson(out.value, cairn_lite::Json::array(), unknown);
    }
  }
  return 0;
}
