/*
 * Validates provider definitions before use, and supplies helpers for writing them: a pass-through
 * importer, sortable unique texts and a read-only form of a resource schema. CheckProvider walks
 * the provider's own schema, then the resources, then the data sources, and returns the first
 * mistake it meets as an invalid-argument status or as the failing check reported it.
 * ReadOnlySchema and ComputedCopy call each other to carry the conversion down through nested
 * blocks. The one state shared between calls is the clock and counter inside UniqueId, guarded by
 * its own mutex.
 */
#include "framework/resource.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>

namespace framework {

// Success without touching the data is enough: the id is already set when an importer runs, and
// the read that follows fills in the rest.
common::Status ImportStatePassthrough(ResourceData&, const std::any&) { return {}; }

std::string UniqueId() {
  // Time in microseconds plus a counter, both fixed width, so the texts sort
  // in the order they were made even within one microsecond.
  static std::mutex mutex;
  static unsigned long long last_micros = 0;
  // Not reset when the microsecond changes; it only has to break ties between equal times.
  static unsigned long counter = 0;
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto micros = static_cast<unsigned long long>(
      std::chrono::duration_cast<std::chrono::microseconds>(now).count());
  // The clock is read before the lock, so a thread can arrive here with an older time than one
  // already used; the comparison below covers that too.
  std::lock_guard<std::mutex> lock(mutex);
  // Keeps the time part from going backwards when the system clock is set back. With last_micros
  // at 1005 and a reading of 1000, the text uses 1005 again and the higher counter places it after
  // the previous one.
  if (micros <= last_micros) {
    micros = last_micros;
  }
  last_micros = micros;
  ++counter;
  char buffer[48];
  // Twenty digits hold any 64-bit value and the mask keeps the counter to eight hex digits, so the
  // text is 28 characters long and fits the buffer. A varying width would break sorting as text.
  std::snprintf(buffer, sizeof buffer, "%020llu%08lx", micros, counter & 0xffffffffUL);
  return buffer;
}

namespace {

// Tells whether a resource can do without an update callback. Attributes that a configuration
// cannot set are skipped, so a schema with nothing settable passes.
bool AllSettableForceNew(const Schema& schema) {
  for (const auto& [name, a] : schema) {
    if (a.computed_only() || a.removed()) continue;
    if (!a.force_new()) return false;
  }
  return true;
}

// Every declared reference names a type of the provider and one of its
// top-level attributes (or its id); nested blocks are checked too.
common::Status CheckReference(const Provider& provider, const Reference& ref,
                              const std::string& at) {
  auto target = provider.resources.find(ref.type);
  if (target == provider.resources.end()) {
    return common::Status::Error(
        at + " refers to " + ref.type + ", which is no resource type of the provider",
        common::ErrorKind::kInvalidArgument);
  }
  // The id is held beside the attributes, not in the schema, so it is accepted by name before the
  // lookup.
  if (ref.attribute != "id" && !target->second.schema.count(ref.attribute)) {
    return common::Status::Error(at + " refers to " + ref.type + "." + ref.attribute +
                                     ", which is no attribute of that type",
                                 common::ErrorKind::kInvalidArgument);
  }
  return {};
}

// Declared references and tenant objects name a type of the provider and
// one of its top-level attributes (or its id); a condition names a
// top-level attribute of `top`; nested blocks are checked too.
common::Status CheckReferences(const Provider& provider, const Schema& schema,
                               const std::string& where, const Schema* top = nullptr) {
  // The outermost call passes no `top` and so becomes it; recursive calls hand it on unchanged. A
  // condition inside a block is therefore looked up among the type's top-level attributes, not
  // among the block's own.
  if (top == nullptr) top = &schema;
  for (const auto& [name, a] : schema) {
    if (a.is_block()) {
      if (auto s = CheckReferences(provider, *a.block(), where + "." + name, top); !s.ok()) {
        return s;
      }
    }
    if (a.applies_when() && !top->count(a.applies_when()->attribute)) {
      return common::Status::Error(where + "." + name + " applies when \"" +
                                       a.applies_when()->attribute +
                                       "\" holds a value, which is no attribute of the type",
                                   common::ErrorKind::kInvalidArgument);
    }
    if (a.tenant_object()) {
      if (auto s = CheckReference(provider, *a.tenant_object(), where + "." + name); !s.ok()) {
        return s;
      }
    }
    if (a.references()) {
      if (auto s = CheckReference(provider, *a.references(), where + "." + name); !s.ok()) {
        return s;
      }
    }
  }
  return {};
}

// The attribute as a read reports it: same kind and nesting, no flag that
// only a configuration uses.
Attribute ComputedCopy(const Attribute& a) {
  std::shared_ptr<const Schema> block;
  // Recursion without arguments: nested attributes all become computed, and removed ones are
  // dropped at each level.
  if (a.is_block()) block = std::make_shared<const Schema>(ReadOnlySchema(*a.block()));
  Attribute copy(a.type(), a.element(), std::move(block));
  copy.Computed();
  if (a.sensitive()) copy.Sensitive();
  return copy;
}

common::Status CheckDataSource(const Provider& provider, const std::string& type,
                               const DataSource& source) {
  if (auto s = CheckSchema(source.schema, type); !s.ok()) return s;
  if (auto s = CheckReferences(provider, source.schema, type); !s.ok()) return s;
  if (!source.read) {
    return common::Status::Error("data source " + type + " has no read callback",
                                 common::ErrorKind::kInvalidArgument);
  }
  for (const auto& group : source.exactly_one_of) {
    for (const auto& name : group) {
      auto it = source.schema.find(name);
      // A lookup argument must be something a configuration can give, so a purely computed
      // attribute is refused just like an unknown name.
      if (it == source.schema.end() || it->second.computed_only()) {
        return common::Status::Error(
            "data source " + type + " looks up by \"" + name + "\", which is no argument of it",
            common::ErrorKind::kInvalidArgument);
      }
    }
  }
  return {};
}

}  // namespace

Schema ReadOnlySchema(const Schema& resource, const Schema& arguments) {
  Schema schema;
  for (const auto& [name, a] : resource) {
    if (!a.removed()) schema.emplace(name, ComputedCopy(a));
  }
  // Arguments win over the copies. If the resource has `name`, its computed copy is replaced by
  // the argument `name`, which a configuration can then set; an argument the resource lacks is
  // simply added.
  for (const auto& [name, a] : arguments) schema.insert_or_assign(name, a);
  return schema;
}

common::Status CheckProvider(const Provider& provider) {
  if (auto s = CheckSchema(provider.schema, "provider"); !s.ok()) return s;
  if (!provider.configure) {
    return common::Status::Error("provider has no configure function",
                                 common::ErrorKind::kInvalidArgument);
  }
  for (const auto& [type, r] : provider.resources) {
    // The schema's own check comes first, so a type's references are examined only after its
    // schema has passed.
    if (auto s = CheckSchema(r.schema, type); !s.ok()) return s;
    if (auto s = CheckReferences(provider, r.schema, type); !s.ok()) return s;
    // Named, not captured: clang 14 (the fuzz build) cannot capture a binding.
    auto missing = [&name = type](const char* what) {
      return common::Status::Error("resource " + name + " has no " + what + " callback",
                                   common::ErrorKind::kInvalidArgument);
    };
    if (!r.create) return missing("create");
    if (!r.read) return missing("read");
    if (!r.del) return missing("delete");
    // Without an update callback, a change to an attribute that does not force a new object could
    // not be carried out, so the definition is refused here and not at apply time.
    if (!r.update && !AllSettableForceNew(r.schema)) {
      return common::Status::Error(
          "resource " + type +
              " has no update callback but settable attributes that do not force new",
          common::ErrorKind::kInvalidArgument);
    }
  }
  for (const auto& [type, source] : provider.data_sources) {
    if (auto s = CheckDataSource(provider, type, source); !s.ok()) return s;
  }
  return {};
}

}  // namespace framework
