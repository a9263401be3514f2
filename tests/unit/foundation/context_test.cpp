/*
 * Pins the values of the application context that build_generated_context makes from the embedded
 * assets. The fixture builds a new context for each test, and each test then reads one area:
 * identity and security, updater settings, package data and pages, or the icon and permission
 * tables. Most expectations are exact literals, so a change to the configuration or the embedded
 * page must be matched here.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "config/context.hpp"
#include "platform/json.hpp"
#include "platform/text.hpp"
#include "platform/url/url.hpp"

namespace orvo::config {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class GeneratedContext : public ::testing::Test {
 protected:
  // GoogleTest creates a new fixture object for each test, so no test sees changes made to this
  // context by another.
  platform::Context context = build_generated_context(embedded_assets());
};

TEST_F(GeneratedContext, IdentitySecurityAndBuildSettings) {
  EXPECT_EQ(context.identity.product_name, "orvo");
  EXPECT_EQ(context.identity.version, "0.4.0");
  EXPECT_EQ(context.identity.identifier, "io.orvo.app");

  // One policy text, sent verbatim as the response header of our own pages.
  EXPECT_EQ(context.security.csp,
            "default-src 'self' http://127.0.0.1:*; connect-src 'self' http://127.0.0.1:* https: "
            "ws: wss:; img-src 'self' data: blob: http://127.0.0.1:* https:; media-src 'self' "
            "blob: http://127.0.0.1:*; style-src 'self' 'unsafe-inline'; script-src 'self' "
            "'unsafe-inline' 'unsafe-eval' http://127.0.0.1:*; font-src 'self' data:; frame-src "
            "'self' blob: data: http://127.0.0.1:*; worker-src 'self' blob:; object-src 'none'; "
            "base-uri 'self'");
  // A separate length check helps when the policy is edited, as a space lost where two pieces of
  // the literal join is easy to overlook.
  EXPECT_EQ(context.security.csp.size(), 424u);
  EXPECT_THAT(context.security.capabilities,
              ElementsAre("desktop-updater", "window-controls", "desktop-dialog"));
  EXPECT_FALSE(context.security.freeze_prototype);

  EXPECT_EQ(context.build.dev_url, "http://127.0.0.1:30141/");
  EXPECT_EQ(context.build.frontend_dist, "../desktop/frontend");
  EXPECT_THAT(context.bundle_icons, ElementsAre("icons/32x32.png", "icons/128x128.png",
                                                "icons/128x128@2x.png", "icons/icon.ico"));
}

TEST_F(GeneratedContext, UpdaterHasOneHttpsEndpointAndTheVerificationKey) {
  // A size of one together with the next check proves that no other plugin has settings.
  ASSERT_EQ(context.plugin_settings.size(), 1u);
  ASSERT_EQ(context.plugin_settings.count("updater"), 1u);
  const platform::Json& updater = context.plugin_settings.at("updater");
  ASSERT_TRUE(updater.is_object());
  // Two keys, of which the text below must start with "endpoints"; this fixes the order in which
  // they are written as well as their number.
  EXPECT_EQ(updater.size(), 2u);
  // Written endpoints first, then pubkey.
  EXPECT_EQ(platform::to_compact_json(updater).rfind("{\"endpoints\":[", 0), 0u);

  const platform::Json& endpoints = updater.at("endpoints");
  ASSERT_TRUE(endpoints.is_array());
  ASSERT_EQ(endpoints.size(), 1u);  // no fallback endpoint
  // Parsed so that each part is checked by itself; the empty search and hash show that the address
  // has neither query nor fragment.
  auto endpoint = platform::url::parse(endpoints[0].get<std::string>());
  ASSERT_TRUE(endpoint.ok());
  EXPECT_EQ(endpoint->scheme(), "https");
  EXPECT_EQ(endpoint->pathname(), "/releases/app/latest.json");
  EXPECT_EQ(endpoint->search(), "");
  EXPECT_EQ(endpoint->hash(), "");

  // The settings must hold the key without surrounding whitespace. The other copy is trimmed
  // before the comparison, so a line end there makes no difference.
  const std::string pubkey = updater.at("pubkey").get<std::string>();
  EXPECT_EQ(pubkey.size(), 152u);
  // The setup routine registers the plugin with the same key.
  EXPECT_EQ(platform::trim_unicode_whitespace(updater_pubkey()), pubkey);
}

TEST_F(GeneratedContext, PackageMetadataAndTheEmbeddedPage) {
  EXPECT_EQ(context.package.name, "orvo");
  EXPECT_EQ(context.package.version.major, 0u);
  EXPECT_EQ(context.package.version.minor, 4u);
  EXPECT_EQ(context.package.version.patch, 0u);
  // With no pre-release or build part the version is plain 0.4.0, the same as the identity's text.
  EXPECT_TRUE(context.package.version.pre.empty());
  EXPECT_TRUE(context.package.version.build.empty());
  EXPECT_FALSE(context.package.authors.empty());
  EXPECT_EQ(context.package.description, "Desktop shell for orvo");
  EXPECT_EQ(context.package.package_name, "vexo-agent-desktop");

  // Two assets in all, and both are named below, so an additional embedded file fails here.
  ASSERT_EQ(context.assets.size(), 2u);
  EXPECT_EQ(context.assets.count("/server-stopped.html"), 1u);
  ASSERT_EQ(context.assets.count("/index.html"), 1u);
  const std::string& page = context.assets.at("/index.html").bytes;
  EXPECT_EQ(page.size(), 123u);
  // A result of 0 from rfind with start position 0 means that the page begins with this text.
  EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
  EXPECT_THAT(page, HasSubstr("<html lang=\"en\">"));
  EXPECT_THAT(page, HasSubstr("<meta charset=\"utf-8\" />"));
  EXPECT_THAT(page, HasSubstr("<title>orvo</title>"));
  EXPECT_THAT(page, HasSubstr("<body></body>"));
}

TEST_F(GeneratedContext, DefaultWindowIconIs32By32AndTablesArePresent) {
  ASSERT_TRUE(context.default_window_icon.has_value());
  EXPECT_EQ(context.default_window_icon->width, 32u);
  EXPECT_EQ(context.default_window_icon->height, 32u);
  // Four bytes for each pixel: 32 x 32 x 4 = 4096.
  EXPECT_EQ(context.default_window_icon->rgba.size(), 32u * 32u * 4u);
  // Only the presence of the two tables is checked here, not their content.
  EXPECT_NE(context.permission_manifests, nullptr);
  EXPECT_NE(context.allowed_commands, nullptr);
}

}  // namespace
}  // namespace orvo::config
