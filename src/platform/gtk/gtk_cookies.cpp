/*
 * Points the web context's cookie manager at an SQLite file in the application's local data
 * folder.
 */
#include "platform/gtk/gtk_cookies.hpp"

#include <filesystem>

#include "platform/app_core.hpp"

namespace orvo::platform::gtk {

void keep_cookies(WebKitWebContext* context, AppCore& core) {
  auto local = core.path().app_local_data_dir();
  if (!local) return;
  const std::filesystem::path store = *local / "EBWebView" / "Default" / "cookies.sqlite";
  WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(context);
  // An ephemeral data manager keeps its website data in memory only, so it is left without a
  // cookie file.
  if (data == nullptr || webkit_website_data_manager_is_ephemeral(data)) return;
  WebKitCookieManager* cookies = webkit_website_data_manager_get_cookie_manager(data);
  webkit_cookie_manager_set_persistent_storage(cookies, store.c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
}

}  // namespace orvo::platform::gtk
