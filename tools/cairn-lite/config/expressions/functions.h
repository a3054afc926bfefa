// The function library: one table of name -> parameters -> implementation.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "config/expressions/evaluator.h"
#include "config/expressions/value.h"

namespace cairn_lite::expr {

enum class Param { kAny, kString, kNumber, kBool, kList, kObject, kCollection };

struct Call {
  std::vector<Value> args;  // converted to the parameters' types
  const Scope& scope;
  std::string error;  // set by an implementation that fails
  int bad_arg = -1;   // the argument the error is about, from 0
};

struct Function {
  const char* name;
  std::vector<Param> params;
  int optional = 0;               // trailing parameters that may be left out
  std::optional<Param> variadic;  // any number more of this type
  // Decides with unknown elements inside its arguments (length, concat...);
  // the others return unknown when anything in an argument is unknown.
  bool unknown_inside_ok = false;
  bool (*impl)(Call& call, Value& out);
  // Gets unknown arguments as they are, deciding when it can (coalesce).
  bool decides_with_unknown = false;
};

const Function* FindFunction(const std::string& name);
std::vector<std::string> FunctionNames();
const char* ParamName(Param p);

// `v` as text for a template or a string parameter; false for null, a
// list or an object.
bool AsText(const Value& v, std::string& out);

}  // namespace cairn_lite::expr
