// `${TYPE.NAME.ATTR}`, `${var.NAME}`, `${local.NAME}` and
// `${data.TYPE.NAME.ATTR}` references inside configuration strings.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/status.h"
#include "config/expressions/evaluator.h"
#include "text/json_text.h"

namespace cairn_lite {

// A kind of object a reference may name beside resources (`TYPE.NAME`),
// one row each: `${PREFIX.NAME...}`.
struct ReferenceNamespace {
  const char* prefix;  // "var"
  int name_parts;      // parts after the prefix that name the object
  bool has_id;         // `.id` right after the name is the object's id
};
const std::vector<ReferenceNamespace>& ReferenceNamespaces();

struct Reference {
  std::string prefix;   // the namespace's prefix; "" for a resource
  std::string address;  // TYPE.NAME, var.NAME, local.NAME, data.TYPE.NAME
  std::string name;     // the part after the prefix: NAME (TYPE.NAME for data and resources)
  Json path;            // ["id"] or [ATTR, key-or-index, ...]; may be empty for var and local
  bool has_id = true;
};

// A resource's value as far as it is known: {"id","attributes"} plus the
// paths (["id"], ["attributes", ...]) not known yet. A variable's or a
// local's value is {"attributes": VALUE}.
struct KnownResource {
  Json state;
  Json unknown = Json::array();
  bool sensitive = false;  // derived from a secret as a whole
  // state["attributes"] as an expression value, when made once for many
  // reads (a variable's); null otherwise.
  std::shared_ptr<const expr::Value> value = nullptr;
};

// Where expressions are written: the file named in errors, the folder
// file() reads from, the record of the files read, and the workspace
// cairn.workspace names.
struct ExpressionSite {
  std::string file;
  std::string module_dir = ".";
  std::string workspace = "default";
  std::shared_ptr<expr::FileReads> files = std::make_shared<expr::FileReads>();
  // count.index, or each.key and each.value, inside one instance of a block.
  Json count_index;
  Json each_key;
  Json each_value;
};

// Addresses referenced anywhere in `body`; errors on a malformed reference.
common::StatusOr<std::set<std::string>> ReferencedAddresses(const Json& body);

// Every reference in `body` with the path of the value that holds it.
struct PlacedReference {
  Json path;  // keys and indexes into `body`
  Reference ref;
};
common::StatusOr<std::vector<PlacedReference>> ReferencesIn(const Json& body,
                                                            const ExpressionSite* site = nullptr);

// Each reference in `body` in turn with the path of the value that holds
// it, nothing collected; an error on a malformed reference comes after the
// references before it were visited.
using ReferenceVisitor = std::function<void(const Json& path, const Reference& ref)>;
common::Status ForEachReference(const Json& body, const ReferenceVisitor& visit,
                                const ExpressionSite* site = nullptr);

// The value at an address, or nullptr while nothing of it is known.
using ResourceLookup = std::function<const KnownResource*(const std::string& address)>;

struct ResolvedConfig {
  Json config;                   // expressions evaluated; unknown values are null
  Json unknown = Json::array();  // paths of `config` that wait for another resource
  bool sensitive = false;        // a value in it is derived from a secret
};

// "ATTR (FILE, column C): MESSAGE" with the expression's line and a caret
// under offset `pos` of `text`.
common::Status ExpressionError(const Json& path, const ExpressionSite* site,
                               const std::string& text, size_t pos, const std::string& message);

// Evaluates every expression in `body`; an error names the attribute, the
// file and the column, with a caret line under the expression.
common::StatusOr<ResolvedConfig> ResolveReferences(const Json& body, const ResourceLookup& lookup,
                                                   const ExpressionSite* site = nullptr);

}  // namespace cairn_lite
