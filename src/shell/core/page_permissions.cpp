#include "shell/core/page_permissions.hpp"

#include <set>
#include <string>
#include <utility>

#include "platform/guarded.hpp"
#include "shell/core/log.hpp"

namespace orvo::core {
namespace {

// An origin is at most this long in a log line; a longer one is cut.
constexpr std::size_t kLoggedOriginBytes = 200;
// Past this many distinct refusals nothing more is logged: the lines stay
// few whatever a page tries.
constexpr std::size_t kMaxLoggedRefusals = 256;

// The kinds and origins whose refusal was logged, for the application's life.
struct PermissionRefusals {
  platform::Guarded<std::set<std::pair<platform::PermissionKind, std::string>>> logged;
};

}  // namespace

platform::PermissionAnswer page_permission_answer(const platform::url::Url& server,
                                                  const platform::PermissionRequest& request) {
  const bool own_page = request.origin == server.origin() && request.origin != "null";
  if (request.kind == platform::PermissionKind::Notification && own_page &&
      request.top_frame_user_action) {
    return platform::PermissionAnswer::Grant;
  }
  return platform::PermissionAnswer::Deny;
}

platform::PermissionAnswer answer_page_permission(const platform::App& app,
                                                  const platform::url::Url& server,
                                                  const platform::PermissionRequest& request) {
  const platform::PermissionAnswer answer = page_permission_answer(server, request);
  if (answer == platform::PermissionAnswer::Grant) return answer;
  std::string origin = request.origin.substr(0, kLoggedOriginBytes);
  if (request.origin.size() > kLoggedOriginBytes) origin += "...";
  app.manage<PermissionRefusals>();
  if (auto* refusals = app.try_state<PermissionRefusals>()) {
    auto guard = refusals->logged.lock();
    if (guard.poisoned() || guard->size() >= kMaxLoggedRefusals ||
        !guard->emplace(request.kind, origin).second) {
      return answer;
    }
  }
  log_line(app, "permission refused: " + std::string(platform::permission_kind_name(request.kind)) +
                    " for " + origin);
  return answer;
}

}  // namespace orvo::core
