// The standard create, read, update, delete and list of one API family whose
// objects live at /{root} and /{root}/{id}. Families derive from it and add
// their own operations; the member bodies are in crud_manager_impl.h, which
// the family's .cpp includes before instantiating the template explicitly.
#pragma once

#include <string>
#include <vector>

#include "common/status.h"
#include "management/list_options.h"

namespace management {

class Management;

// Whether List applies the paging defaults (50 a page, totals included).
enum class ListDefaults { kApply, kNone };

template <class Record, class Page>
class CrudManager {
 public:
  CrudManager(const Management& management, const char* root,
              ListDefaults list_defaults = ListDefaults::kApply)
      : management_(management), root_(root), list_defaults_(list_defaults) {}

  // Fills record from the answer (the new ID among it).
  common::Status Create(Record& record) const;
  common::StatusOr<Record> Read(const std::string& id) const;
  // PATCH; fills record from the answer.
  common::Status Update(const std::string& id, Record& record) const;
  common::Status Delete(const std::string& id) const;
  common::StatusOr<Page> List(std::vector<ListOption> options = {}) const;
  // The family's path, which also names it in errors: "client-grants".
  const char* root() const { return root_; }

 protected:
  const Management& management_;
  const char* root_;
  ListDefaults list_defaults_;
};

}  // namespace management
