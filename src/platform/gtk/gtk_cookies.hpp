#pragma once
// Cookies that outlive the process: the profile's SQLite cookie store.

#include "platform/gtk/gtk_common.hpp"

namespace orvo::platform {
class AppCore;
}

namespace orvo::platform::gtk {

// Persistent cookies are kept in <local data>/EBWebView/Default/cookies.sqlite
// (session cookies still end with the process); nothing is stored when the
// folder is unknown. Main thread, once per context.
void keep_cookies(WebKitWebContext* context, AppCore& core);

}  // namespace orvo::platform::gtk
