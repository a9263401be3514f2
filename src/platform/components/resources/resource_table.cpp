#include "platform/components/resources/resource_table.hpp"

#include <limits>
#include <utility>

namespace orvo::platform::components::resources {

ResourceTable::Id ResourceTable::add(std::shared_ptr<Resource> resource) {
  const Id id = next_++;
  resources_.emplace(id, std::move(resource));
  return id;
}

bool ResourceTable::contains(Id id, const Resource* resource) const {
  const auto found = resources_.find(id);
  return found != resources_.end() && found->second.get() == resource;
}

Result<void> ResourceTable::close(Id id) {
  if (resources_.erase(id) == 0) return Err{"resource id " + std::to_string(id) + " is invalid"};
  return success();
}

Result<ResourceTable::Id> arg_resource_id(const CommandCall& call, std::string_view key) {
  auto member = arg_member(call, key);
  if (!member) return Err{member.error()};
  if (*member == nullptr || !(*member)->is_number_unsigned() ||
      (*member)->get<std::uint64_t>() > std::numeric_limits<ResourceTable::Id>::max()) {
    return Err{invalid_args_text(key, call.name, "expected a resource id")};
  }
  return (*member)->get<ResourceTable::Id>();
}

void answer(CommandCall& call, Result<Json> result) {
  if (result) {
    call.responder.resolve(std::move(result.value()));
  } else {
    call.responder.reject(Json(result.error()));
  }
}

}  // namespace orvo::platform::components::resources
