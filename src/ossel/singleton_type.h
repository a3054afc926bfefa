// The callbacks of a tenant singleton (prompts, and the like): an object the
// tenant always holds exactly once and that can be neither created nor
// deleted, so the resource is a handle on it with a fixed local id.
//
//   return SingletonType<management::PromptManager, management::Prompt>{
//       PromptFields(), buildPrompt, "prompts"}.Resource();
//
// Create applies the configuration (one PATCH) and reads back; update sends
// what changed; delete sends nothing and forgets the handle. Import takes any
// id; the read that follows fills every attribute.
//
// The manager is anything with Read() and Update(Record&) on a
// management::Management: a settings object spread over several endpoints
// gets a small manager of its own in its type file that reads and writes
// them all (ossel_guardian).
#pragma once

#include <any>
#include <string>

#include "common/status.h"
#include "framework/resource.h"
#include "ossel/client_meta.h"
#include "ossel/resource_cycles.h"
#include "ossel/wire_binding.h"

namespace ossel {

template <class Manager, class Record>
struct SingletonType {
  const Binding<Record>& fields;
  Record (*build)(const framework::ResourceData&);
  // The id a create records, and the lister's.
  const char* id;
  // What the bound rows do not read back (blocks): written after them.
  void (*read_rest)(framework::ResourceData&, const Record&) = nullptr;
  // Whether a built record sends nothing, so that the request is left out.
  bool (*sends_nothing)(const Record&) = nullptr;
  // A create's own id instead of `id`, for a handle that is new each time.
  std::string (*new_id)() = nullptr;

  common::Status Read(framework::ResourceData& d, const std::any& meta) const {
    return ReadOrGone(d, Manager(Api(meta)).Read(), [&](const Record& record) {
      fields.Read(d, record);
      if (read_rest != nullptr) read_rest(d, record);
    });
  }

  common::Status Update(framework::ResourceData& d, const std::any& meta) const {
    Record record = build(d);
    if (sends_nothing != nullptr && sends_nothing(record)) return Read(d, meta);
    return UpdatedThenRead(d, meta, Manager(Api(meta)).Update(record),
                           [this](auto& data, const auto& m) { return Read(data, m); });
  }

  common::Status Create(framework::ResourceData& d, const std::any& meta) const {
    d.SetId(new_id != nullptr ? new_id() : std::string(id));
    return Update(d, meta);
  }

  static common::Status Forget(framework::ResourceData& d, const std::any&) {
    d.SetId("");
    return {};
  }

  framework::Resource Resource() const {
    return ResourceOf(
        fields.Schema(), [type = *this](auto& d, const auto& meta) { return type.Create(d, meta); },
        [type = *this](auto& d, const auto& meta) { return type.Read(d, meta); },
        [type = *this](auto& d, const auto& meta) { return type.Update(d, meta); }, Forget);
  }
};

}  // namespace ossel
