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
#pragma once

#include <any>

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
  const char* id;

  common::Status Read(framework::ResourceData& d, const std::any& meta) const {
    return ReadOrGone(d, Manager(Api(meta)).Read(),
                      [&](const Record& record) { fields.Read(d, record); });
  }

  common::Status Update(framework::ResourceData& d, const std::any& meta) const {
    Record record = build(d);
    return UpdatedThenRead(d, meta, Manager(Api(meta)).Update(record),
                           [this](auto& data, const auto& m) { return Read(data, m); });
  }

  common::Status Create(framework::ResourceData& d, const std::any& meta) const {
    d.SetId(id);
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
