/*
 * Turns a list of endpoints into a WebKit content filter, adds it to or removes it from the live
 * webviews, and deletes stored site data by host name. prepare() and block() build JSON rules and
 * start an asynchronous save, whose result goes through on_filter_saved to compiled() and is
 * applied if the block is engaged. remove_data() fetches, then removes, while load_when_ready()
 * holds back page loads until the last removal ends. The GtkBackend methods at the end bring calls
 * to the main thread, where this state lives. Pending callbacks hold the HostBlock weakly and do
 * not call into it once it is gone.
 */
#include "platform/gtk/gtk_host_block.hpp"

#include <cstdio>
#include <utility>

#include "platform/app_core.hpp"
#include "platform/gtk/gtk_backend.hpp"
#include "platform/gtk/gtk_window.hpp"
#include "platform/json.hpp"
#include "platform/thread.hpp"

namespace orvo::platform::gtk {
namespace {

// Names the filter both in the store and in the content managers; lift() removes it by this
// identifier, so the two uses must stay the same.
constexpr const char* kFilterId = "orvo-host-block";

// What a planted service worker or a replaced cache could serve later.
constexpr auto kRemovedData = static_cast<WebKitWebsiteDataTypes>(
    WEBKIT_WEBSITE_DATA_SERVICE_WORKER_REGISTRATIONS | WEBKIT_WEBSITE_DATA_DISK_CACHE |
    WEBKIT_WEBSITE_DATA_MEMORY_CACHE | WEBKIT_WEBSITE_DATA_DOM_CACHE);

bool is_ip_literal(const std::string& host) {
  if (!host.empty() && host.front() == '[') return true;
  for (const char c : host) {
    if ((c < '0' || c > '9') && c != '.') return false;
  }
  return !host.empty();
}

// The filters' regular expressions know no alternation: every character
// outside letters and digits is escaped.
std::string escaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!plain) out += '\\';
    out += c;
  }
  return out;
}

Json block_rule(const std::string& url_filter) {
  return Json{{"trigger", Json{{"url-filter", url_filter}}}, {"action", Json{{"type", "block"}}}};
}

// Travels through the asynchronous save as its user data. `done` captures a plain pointer to the
// HostBlock, so it may run only after `owner` was found alive.
struct FilterSave {
  std::weak_ptr<HostBlock> owner;
  std::uint64_t generation;
  std::function<void(std::uint64_t, WebKitUserContentFilter*, const std::string&)> done;
};

void on_filter_saved(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<FilterSave> save(static_cast<FilterSave*>(data));
  GError* raw = nullptr;
  WebKitUserContentFilter* filter = webkit_user_content_filter_store_save_finish(
      WEBKIT_USER_CONTENT_FILTER_STORE(source), result, &raw);
  GErrorPtr error(raw);
  if (save->owner.expired()) {
    // `done` would have taken over this reference; with the owner gone nobody else releases it.
    if (filter != nullptr) webkit_user_content_filter_unref(filter);
    return;
  }
  save->done(save->generation, filter, filter == nullptr ? error_text(error.get()) : "");
}

// Carried through both steps, fetch and remove, and freed at the end of whichever one is last.
// `finished` captures the HostBlock as a plain pointer, hence the weak `owner` beside it.
struct Removal {
  std::weak_ptr<HostBlock> owner;
  WebKitWebsiteDataManager* manager;  // owned reference
  std::vector<std::string> hosts;
  std::function<void(Result<void>)> done;
  std::function<void()> finished;  // the owner's count of removals under way
};

// Every path of a started removal ends here exactly once, failed or not, so the owner's count of
// removals falls back to zero and the waiting loads are not held for ever.
void finish_removal(std::unique_ptr<Removal> removal, Result<void> outcome) {
  g_object_unref(removal->manager);
  if (removal->owner.expired()) return;
  // The outcome is told before the loads that waited for it start.
  if (removal->done) removal->done(std::move(outcome));
  removal->finished();
}

void on_data_removed(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Removal> removal(static_cast<Removal*>(data));
  GError* raw = nullptr;
  const gboolean removed =
      webkit_website_data_manager_remove_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, &raw);
  GErrorPtr error(raw);
  if (removed == FALSE) {
    finish_removal(std::move(removal), Err{error_text(error.get())});
    return;
  }
  finish_removal(std::move(removal), Result<void>{});
}

void on_data_fetched(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Removal> removal(static_cast<Removal*>(data));
  auto* manager = WEBKIT_WEBSITE_DATA_MANAGER(source);
  GError* raw = nullptr;
  GList* found = webkit_website_data_manager_fetch_finish(manager, result, &raw);
  GErrorPtr error(raw);
  // An empty list is also a null pointer, so only a null with an error is a failure. No data at
  // all goes on and ends as a success.
  if (found == nullptr && error) {
    finish_removal(std::move(removal), Err{error_text(error.get())});
    return;
  }
  // The engine names site data by host, without port or scheme.
  GList* chosen = nullptr;
  for (GList* item = found; item != nullptr; item = item->next) {
    auto* site = static_cast<WebKitWebsiteData*>(item->data);
    const char* name = webkit_website_data_get_name(site);
    for (const std::string& host : removal->hosts) {
      if (name != nullptr && host == name) {
        // Takes a reference of its own, because the whole fetched list is released right after the
        // loop.
        chosen = g_list_prepend(chosen, webkit_website_data_ref(site));
        break;
      }
    }
  }
  g_list_free_full(found, reinterpret_cast<GDestroyNotify>(webkit_website_data_unref));
  if (chosen == nullptr) {
    finish_removal(std::move(removal), Result<void>{});
    return;
  }
  // release() hands the Removal to on_data_removed, which puts it back into a unique_ptr.
  webkit_website_data_manager_remove(manager, kRemovedData, chosen, nullptr, on_data_removed,
                                     removal.release());
  g_list_free_full(chosen, reinterpret_cast<GDestroyNotify>(webkit_website_data_unref));
}

}  // namespace

std::string host_block_rules(const std::vector<HostPort>& hosts) {
  Json rules = Json::array();
  // Any scheme, any user info, then the host (a name also with the dot of
  // the root) and the port, then the end of the authority.
  const std::string start = "^[a-z][-+.a-z0-9]*://([^/?#]*@)?";
  for (const HostPort& host : hosts) {
    std::string name = escaped(host.host);
    if (!is_ip_literal(host.host)) name += "\\.?";
    const std::string port = std::to_string(host.port);
    rules.push_back(block_rule(start + name + ":" + port + "[/?#]"));
    rules.push_back(block_rule(start + name + ":" + port + "$"));
    // A scheme's default port is not written in its URLs.
    if (host.port == 80 || host.port == 443) rules.push_back(block_rule(start + name + "[/?#]"));
  }
  return to_compact_json(rules);
}

HostBlock::HostBlock(std::optional<std::filesystem::path> store,
                     std::function<std::vector<WebKitUserContentManager*>()> content_managers)
    : content_managers_(std::move(content_managers)) {
  if (store) store_ = webkit_user_content_filter_store_new(store->c_str());
}

HostBlock::~HostBlock() {
  if (filter_ != nullptr) webkit_user_content_filter_unref(filter_);
  if (store_ != nullptr) g_object_unref(store_);
}

// Compiles ahead of time without engaging, so a later block() with the same hosts can apply the
// filter at once. The rules text is what is compared, so the same hosts in another order compile
// again.
void HostBlock::prepare(std::vector<HostPort> hosts) {
  const std::string rules = host_block_rules(hosts);
  if (rules == wanted_rules_) return;
  wanted_rules_ = rules;
  compile(rules);
}

void HostBlock::block(std::vector<HostPort> hosts) {
  // Set before the save starts, since compiled() applies a finished filter only while this is
  // true.
  engaged_ = true;
  const std::string rules = host_block_rules(hosts);
  if (rules != wanted_rules_) {
    wanted_rules_ = rules;
    compile(rules);
  }
  // Takes effect now only if the filter for these rules is already there; otherwise it does
  // nothing and compiled() applies it later.
  apply_everywhere();
}

void HostBlock::lift() {
  // A save still under way will then be stored but not applied. filter_ is kept, so blocking the
  // same hosts again needs no new compile.
  engaged_ = false;
  for (WebKitUserContentManager* content : content_managers_()) {
    webkit_user_content_manager_remove_filter_by_id(content, kFilterId);
  }
}

void HostBlock::attach(WebKitUserContentManager* content) {
  // While the wanted rules are still being compiled nothing is added here; apply_everywhere()
  // reaches the live webviews when the save is done.
  if (engaged_ && filter_ != nullptr && compiled_rules_ == wanted_rules_) {
    webkit_user_content_manager_add_filter(content, filter_);
  }
}

void HostBlock::compile(const std::string& rules) {
  if (store_ == nullptr) return;
  // Tells the newest save from older ones. If rules A start as generation 1 and rules B as 2, a
  // result for A that arrives late no longer equals generation_ and is dropped.
  const std::uint64_t generation = ++generation_;
  GBytes* source = g_bytes_new(rules.data(), rules.size());
  auto* save = new FilterSave{
      weak_from_this(), generation,
      [this, rules](std::uint64_t made, WebKitUserContentFilter* filter, const std::string& error) {
        // Recorded before compiled() runs, because apply_everywhere() compares these rules with
        // the wanted ones and would otherwise skip the new filter.
        if (filter != nullptr && made == generation_) {
          compiled_rules_ = rules;
        }
        compiled(made, filter, error);
      }};
  webkit_user_content_filter_store_save(store_, kFilterId, source, nullptr, on_filter_saved, save);
  g_bytes_unref(source);
}

void HostBlock::compiled(std::uint64_t generation, WebKitUserContentFilter* filter,
                         const std::string& error) {
  // The filter made before, if there is one, stays in filter_, but its rules differ from the
  // wanted ones, so it is not added anywhere.
  if (filter == nullptr) {
    std::fprintf(stderr, "orvo: the host block could not be made: %s\n", error.c_str());
    return;
  }
  if (generation != generation_) {  // rules asked for later are on their way
    webkit_user_content_filter_unref(filter);
    return;
  }
  // The reference that came with the finished save passes to filter_; the one it replaces is
  // released first.
  if (filter_ != nullptr) webkit_user_content_filter_unref(filter_);
  filter_ = filter;
  if (engaged_) apply_everywhere();
}

void HostBlock::apply_everywhere() {
  // A filter made from earlier rules is not handed out while newer ones are being compiled.
  if (filter_ == nullptr || compiled_rules_ != wanted_rules_) return;
  for (WebKitUserContentManager* content : content_managers_()) {
    // Added again it replaces itself: the identifier is the same.
    webkit_user_content_manager_add_filter(content, filter_);
  }
}

void HostBlock::remove_data(WebKitWebContext* context, std::vector<std::string> hosts,
                            std::function<void(Result<void>)> done) {
  WebKitWebsiteDataManager* manager =
      context != nullptr ? webkit_web_context_get_website_data_manager(context) : nullptr;
  if (manager == nullptr) {
    // No removal was started, so the count stays untouched and the caller hears of the failure at
    // once.
    if (done) done(Err{"the web context could not be made"});
    return;
  }
  // Counted before the fetch starts, so loads asked for from here on wait. Removals may overlap:
  // with two under way, the first to end leaves the count at 1 and starts nothing.
  ++removals_;
  auto* removal = new Removal{weak_from_this(), WEBKIT_WEBSITE_DATA_MANAGER(g_object_ref(manager)),
                              std::move(hosts), std::move(done), [this] { removal_done(); }};
  webkit_website_data_manager_fetch(manager, kRemovedData, nullptr, on_data_fetched, removal);
}

void HostBlock::removal_done() {
  if (--removals_ > 0) return;
  // The list is moved out first, so the loop does not run over a member that a new call could
  // change.
  auto loads = std::move(waiting_loads_);
  waiting_loads_.clear();
  for (auto& [view, url] : loads) webkit_web_view_load_uri(view.get(), url.c_str());
}

void HostBlock::load_when_ready(WebKitWebView* view, const std::string& url) {
  if (removals_ == 0) {
    webkit_web_view_load_uri(view, url.c_str());
    return;
  }
  // The reference keeps the view alive until its load starts, even if its window closes meanwhile.
  waiting_loads_.emplace_back(GRef<WebKitWebView>(WEBKIT_WEB_VIEW(g_object_ref(view))), url);
}

}  // namespace orvo::platform::gtk

// ---- the backend's side ----

namespace orvo::platform::gtk {
namespace {

// At once on the main thread, else queued behind what is already posted.
void on_main_thread(GtkBackend& backend, std::function<void()> task) {
  if (is_main_thread()) {
    task();
  } else {
    (void)backend.post(std::move(task));
  }
}

}  // namespace

HostBlock& GtkBackend::host_block() {
  if (!host_block_) {
    std::optional<std::filesystem::path> store;
    if (auto cache = core().path().app_cache_dir()) store = *cache / "ContentFilters";
    // It must be owned by a shared_ptr, or weak_from_this() would give an expired pointer and
    // every callback would drop its result.
    host_block_ = std::make_shared<HostBlock>(std::move(store), [this] {
      std::vector<WebKitUserContentManager*> managers;
      for (const auto& window : live_windows()) {
        // A window may have no webview, and then it has no content manager to give.
        if (window->webview() != nullptr) {
          managers.push_back(webkit_web_view_get_user_content_manager(window->webview()));
        }
      }
      return managers;
    });
  }
  return *host_block_;
}

void GtkBackend::prepare_host_block(std::vector<HostPort> hosts) {
  // The hosts are moved into the task, as it may run after this call has returned; `mutable` lets
  // the task move them on.
  on_main_thread(*this, [this, hosts = std::move(hosts)]() mutable {
    host_block().prepare(std::move(hosts));
  });
}

void GtkBackend::block_hosts(std::vector<HostPort> hosts) {
  on_main_thread(
      *this, [this, hosts = std::move(hosts)]() mutable { host_block().block(std::move(hosts)); });
}

void GtkBackend::lift_host_block() {
  on_main_thread(*this, [this] { host_block().lift(); });
}

void GtkBackend::remove_host_data(std::vector<std::string> hosts,
                                  std::function<void(Result<void>)> done) {
  on_main_thread(*this, [this, hosts = std::move(hosts), done = std::move(done)]() mutable {
    // The web context is asked for inside the task, so on the main thread. `done` runs there too,
    // whichever thread called.
    host_block().remove_data(web_context(), std::move(hosts), std::move(done));
  });
}

}  // namespace orvo::platform::gtk
