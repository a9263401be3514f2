/*
 * Turns the proxy plan read from the environment into WebKit's settings for one data manager. A
 * system plan leaves the manager as it is, a none plan switches proxies off, and a custom plan
 * builds a settings object, hands it over and frees it.
 */
#include "platform/gtk/gtk_network.hpp"

#include <optional>
#include <string>
#include <vector>

#include "platform/network_proxy.hpp"

namespace orvo::platform::gtk {

void apply_proxy_rules(WebKitWebsiteDataManager* data) {
  const ProxyPlan plan =
      proxy_plan_from_environment([](const char* name) -> std::optional<std::string> {
        const char* value = g_getenv(name);
        if (value == nullptr) return std::nullopt;
        return std::string(value);
      });
  switch (plan.mode) {
    case ProxyPlan::Mode::System:
      return;
    case ProxyPlan::Mode::None:
      webkit_website_data_manager_set_network_proxy_settings(
          data, WEBKIT_NETWORK_PROXY_MODE_NO_PROXY, nullptr);
      return;
    case ProxyPlan::Mode::Custom:
      break;
  }
  std::vector<const char*> ignore;
  for (const std::string& host : plan.ignore_hosts) ignore.push_back(host.c_str());
  // WebKit reads the list up to a null pointer; the entries borrow the strings of `plan`, which
  // outlives the call.
  ignore.push_back(nullptr);
  // Without a default proxy, null leaves just the schemes added below.
  WebKitNetworkProxySettings* settings = webkit_network_proxy_settings_new(
      plan.default_proxy ? plan.default_proxy->c_str() : nullptr, ignore.data());
  for (const auto& [scheme, uri] : plan.schemes) {
    webkit_network_proxy_settings_add_proxy_for_scheme(settings, scheme.c_str(), uri.c_str());
  }
  webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_CUSTOM,
                                                         settings);
  webkit_network_proxy_settings_free(settings);
}

}  // namespace orvo::platform::gtk
