#pragma once
// What the main window answers when its page asks the engine for a
// permission: the server's own page, in the top frame, may show
// notifications (it may already through the shell's command); everything
// else is denied, and each kind of refusal is logged once per origin.

#include "platform/app.hpp"
#include "platform/url/url.hpp"
#include "platform/webview.hpp"

namespace orvo::core {

// The rule alone: Grant only for a notification request of the server's
// origin that came of the user's action in the top frame.
platform::PermissionAnswer page_permission_answer(const platform::url::Url& server,
                                                  const platform::PermissionRequest& request);

// The rule, with a refusal logged as "permission refused: <kind> for
// <origin>", at most once per kind and origin while the application runs.
platform::PermissionAnswer answer_page_permission(const platform::App& app,
                                                  const platform::url::Url& server,
                                                  const platform::PermissionRequest& request);

}  // namespace orvo::core
