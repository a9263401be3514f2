#pragma once
// The web context's network settings.

#include "platform/gtk/gtk_common.hpp"

namespace orvo::platform::gtk {

// The proxy of the environment for other hosts, never for 127.0.0.1,
// localhost or ::1 (proxy_plan_from_environment). Main thread, before the
// first webview is made.
void apply_proxy_rules(WebKitWebsiteDataManager* data);

}  // namespace orvo::platform::gtk
