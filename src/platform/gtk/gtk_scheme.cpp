#include "platform/gtk/gtk_scheme.hpp"

#include <filesystem>

#include <libsoup/soup.h>

#include "platform/app_core.hpp"
#include "platform/gtk/gtk_cookies.hpp"
#include "platform/gtk/gtk_downloads.hpp"
#include "platform/gtk/gtk_network.hpp"

namespace orvo::platform::gtk {
namespace {

void serve_own_page(WebKitURISchemeRequest* request, gpointer data) {
  const auto* core = static_cast<const AppCore*>(data);
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  const std::string path = raw_path != nullptr ? raw_path : "";
  const EmbeddedAsset* asset = find_asset(core->context().assets, path);
  if (asset == nullptr) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no asset at %s", path.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GBytes* bytes = g_bytes_new(asset->bytes.data(), asset->bytes.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->bytes.size()));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, asset->mime_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  const std::string& csp = core->context().security.csp;
  if (!csp.empty()) soup_message_headers_append(headers, "Content-Security-Policy", csp.c_str());
  soup_message_headers_append(headers, "Content-Type", asset->mime_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

const EmbeddedAsset* find_asset(const EmbeddedAssetTable& assets, const std::string& path) {
  const std::string key = path.empty() || path == "/" ? std::string("/index.html") : path;
  const auto found = assets.find(key);
  return found == assets.end() ? nullptr : &found->second;
}

WebKitWebContext* make_web_context(AppCore& core) {
  WebKitWebsiteDataManager* data = nullptr;
  if (auto local = core.path().app_local_data_dir()) {
    const std::filesystem::path profile = *local / "EBWebView" / "Default";
    const std::filesystem::path cache = profile / "Cache";
    data = webkit_website_data_manager_new("base-data-directory", profile.c_str(),
                                           "base-cache-directory", cache.c_str(), nullptr);
  } else {
    data = webkit_website_data_manager_new_ephemeral();
  }
  apply_proxy_rules(data);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_WEB_BROWSER);
  webkit_web_context_register_uri_scheme(context, kOwnScheme, serve_own_page, &core, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kOwnScheme);
  keep_cookies(context, core);
  watch_downloads(context);
  return context;
}

}  // namespace orvo::platform::gtk
