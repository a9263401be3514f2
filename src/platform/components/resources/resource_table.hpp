#pragma once
// The objects a page made through the framework's components (menus, menu
// items, images, pending updates), kept by number for the page until it
// closes them or its webview goes away. The backend keeps one table per
// webview.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/command.hpp"
#include "platform/result.hpp"

namespace orvo::platform::components::resources {

struct Resource {
  virtual ~Resource() = default;
};

class ResourceTable {
 public:
  using Id = std::uint32_t;

  // A fresh id; ids are never reused within one table.
  Id add(std::shared_ptr<Resource> resource);
  // The resource of that id as a T, or Err when there is none or it is of
  // another type.
  template <class T>
  Result<std::shared_ptr<T>> get(Id id) const {
    auto found = resources_.find(id);
    if (found == resources_.end()) return Err{"resource id " + std::to_string(id) + " is invalid"};
    auto typed = std::dynamic_pointer_cast<T>(found->second);
    if (!typed) return Err{"resource id " + std::to_string(id) + " is of another type"};
    return typed;
  }
  bool contains(Id id, const Resource* resource) const;
  Result<void> close(Id id);
  std::size_t size() const { return resources_.size(); }

 private:
  Id next_ = 1;
  std::map<Id, std::shared_ptr<Resource>> resources_;
};

// The unsigned integer argument `key` as a resource id.
Result<ResourceTable::Id> arg_resource_id(const CommandCall& call, std::string_view key);

// Answers the call with the result: resolved with its value or rejected
// with its text.
void answer(CommandCall& call, Result<Json> result);

}  // namespace orvo::platform::components::resources
