#pragma once
// The engine's block of local endpoints (a content filter that every
// webview's content manager gets while it is in force) and the removal of
// the site data that the engine keeps of local hosts, which the first page
// load of every window waits for.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/gtk/gtk_common.hpp"
#include "platform/host_block.hpp"
#include "platform/result.hpp"

namespace orvo::platform::gtk {

// The content-filter rules (WebKit's JSON rule list) that block every URL of
// these endpoints, whatever its scheme, with or without user info.
std::string host_block_rules(const std::vector<HostPort>& hosts);

// Everything here runs on the main thread.
class HostBlock : public std::enable_shared_from_this<HostBlock> {
 public:
  // store: the folder the engine keeps its compiled filters in (nullopt:
  // no block can be made; block() then only stops the webviews' loads).
  // content_managers: those of every live webview.
  HostBlock(std::optional<std::filesystem::path> store,
            std::function<std::vector<WebKitUserContentManager*>()> content_managers);
  HostBlock(const HostBlock&) = delete;
  HostBlock& operator=(const HostBlock&) = delete;
  ~HostBlock();

  void prepare(std::vector<HostPort> hosts);
  void block(std::vector<HostPort> hosts);
  void lift();
  // A new webview's content manager: it gets the filter while it is in force.
  void attach(WebKitUserContentManager* content);

  void remove_data(WebKitWebContext* context, std::vector<std::string> hosts,
                   std::function<void(Result<void>)> done);
  // Loads the URL in the view once no site-data removal is under way.
  void load_when_ready(WebKitWebView* view, const std::string& url);

 private:
  void compile(const std::string& rules);
  void compiled(std::uint64_t generation, WebKitUserContentFilter* filter,
                const std::string& error);
  void apply_everywhere();
  void removal_done();

  WebKitUserContentFilterStore* store_ = nullptr;
  std::function<std::vector<WebKitUserContentManager*>()> content_managers_;
  std::string wanted_rules_;    // the rules of the last prepare or block
  std::string compiled_rules_;  // the rules filter_ was made from
  WebKitUserContentFilter* filter_ = nullptr;
  std::uint64_t generation_ = 0;
  bool engaged_ = false;
  int removals_ = 0;
  std::vector<std::pair<GRef<WebKitWebView>, std::string>> waiting_loads_;
};

}  // namespace orvo::platform::gtk
