#pragma once
// The web context of the application: its website-data store and the
// platform's own origin, the "orvo" URI scheme serving the embedded assets.

#include <string>

#include "platform/context.hpp"
#include "platform/gtk/gtk_common.hpp"

namespace orvo::platform {
class AppCore;
}

namespace orvo::platform::gtk {

// "orvo": pages at orvo://localhost/... count as the platform's own origin.
inline constexpr const char* kOwnScheme = "orvo";

// A new web context: website data in <local data>/EBWebView/Default, the
// HTTP disk cache in its Cache folder (an ephemeral store when the folder is
// unknown), and the own scheme registered. Main thread.
WebKitWebContext* make_web_context(AppCore& core);

// The asset a request path names: "" and "/" name "/index.html". nullptr
// when the table has none.
const EmbeddedAsset* find_asset(const EmbeddedAssetTable& assets, const std::string& path);

}  // namespace orvo::platform::gtk
