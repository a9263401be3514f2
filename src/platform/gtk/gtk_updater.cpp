// "plugin:updater|…": the pending updates are resources of the calling
// page's webview; the work runs on the blocking pool, progress goes to the
// calling page's listeners, and an install ends with a restart into the new
// tree through the ordinary exit.

#include <memory>
#include <utility>

#include "platform/app_core.hpp"
#include "platform/components/updater/updater.hpp"
#include "platform/gtk/gtk_backend.hpp"
#include "platform/gtk/gtk_bridge.hpp"
#include "platform/gtk/gtk_components.hpp"
#include "platform/gtk/gtk_plugins.hpp"
#include "platform/gtk/gtk_resources.hpp"
#include "platform/gtk/gtk_window.hpp"

namespace orvo::platform::gtk {
namespace {

namespace upd = components::updater;

constexpr const char* kProgressEvent = "updater:download-progress";

struct UpdateResource : Resource {
  explicit UpdateResource(std::shared_ptr<upd::PendingUpdate> pending)
      : update(std::move(pending)) {}
  std::shared_ptr<upd::PendingUpdate> update;
};

using WeakWindow = std::weak_ptr<GtkWindowImpl>;

void emit_to(GtkBackend& backend, const WeakWindow& window, Json payload) {
  (void)backend.post([window, payload = std::move(payload)] {
    if (auto alive = window.lock()) deliver_event(*alive, kProgressEvent, payload);
  });
}

// Download events of one transfer for the page, throttled.
upd::DownloadEvents progress_events(GtkBackend& backend, const WeakWindow& window,
                                    ResourceTable::Id rid, std::uint64_t length) {
  auto throttle = std::make_shared<upd::ProgressThrottle>(length);
  upd::DownloadEvents events;
  events.started = [&backend, window, rid](std::uint64_t total) {
    emit_to(backend, window, Json{{"rid", rid}, {"event", "Started"}, {"contentLength", total}});
  };
  events.chunk = [&backend, window, rid, throttle](std::uint64_t chunk, std::uint64_t total) {
    if (auto reported = throttle->add(chunk, total)) {
      emit_to(backend, window,
              Json{{"rid", rid},
                   {"event", "Progress"},
                   {"chunkLength", *reported},
                   {"downloaded", total}});
    }
  };
  return events;
}

struct Target {
  WeakWindow window;
  ResourceTable::Id rid = 0;
  std::shared_ptr<upd::PendingUpdate> update;
};

Result<Target> pending_update(const CommandCall& call) {
  auto rid = arg_resource_id(call, "rid");
  if (!rid) return Err{rid.error()};
  auto window = calling_window(call);
  if (!window) return Err{window.error()};
  auto resource = resources_of(**window).get<UpdateResource>(*rid);
  if (!resource) return Err{resource.error()};
  return Target{*window, *rid, (*resource)->update};
}

void run_blocking(GtkBackend& backend, std::function<Result<void>()> work,
                  std::function<void(Result<void>)> done) {
  backend.core().runtime().spawn_blocking<Result<void>>(
      std::move(work), [done = std::move(done)](Result<Result<void>> joined) {
        if (!joined) return done(Err{joined.error()});
        done(std::move(joined.value()));
      });
}

void check(GtkBackend& backend, const std::shared_ptr<upd::Updater>& updater, CommandCall& call) {
  auto window = calling_window(call);
  if (!window) return answer(call, Err{window.error()});
  using Checked = Result<std::optional<upd::Release>>;
  backend.core().runtime().spawn_blocking<Checked>(
      [updater] { return updater->check(); },
      [&backend, updater, weak = WeakWindow(*window),
       responder = call.responder](Result<Checked> joined) {
        if (!joined) return responder.reject(Json(joined.error()));
        Checked& checked = joined.value();
        if (!checked) return responder.reject(Json(checked.error()));
        if (!checked->has_value()) return responder.resolve(Json(nullptr));
        auto pending = std::make_shared<upd::PendingUpdate>(std::move(**checked));
        auto keep = [weak, responder, pending, current = updater->config().current_version] {
          auto alive = weak.lock();
          if (!alive || alive->destroyed()) return responder.reject(Json("window not found"));
          const upd::Release& release = pending->release();
          const auto rid = resources_of(*alive).add(std::make_shared<UpdateResource>(pending));
          responder.resolve(Json{{"rid", rid},
                                 {"currentVersion", current},
                                 {"version", release.version},
                                 {"date", release.pub_date},
                                 {"body", release.notes}});
        };
        if (auto posted = backend.post(std::move(keep)); !posted) {
          responder.reject(Json(posted.error()));
        }
      });
}

void download_install(GtkBackend& backend, const std::shared_ptr<upd::Updater>& updater,
                      CommandCall& call, bool download, bool install) {
  auto target = pending_update(call);
  if (!target) return answer(call, Err{target.error()});
  auto events =
      progress_events(backend, target->window, target->rid, target->update->release().length);
  run_blocking(
      backend,
      [&backend, updater, target = *target, events, download, install]() -> Result<void> {
        auto finished = [&backend, &target] {
          emit_to(backend, target.window, Json{{"rid", target.rid}, {"event", "Finished"}});
        };
        if (download && install) {
          return updater->download_and_install(*target.update, events, finished);
        }
        if (install) return updater->install(*target.update);
        if (auto got = updater->download(*target.update, events); !got) return got;
        finished();
        return {};
      },
      [&backend, responder = call.responder, install](Result<void> done) {
        if (!done) return responder.reject(Json(done.error()));
        responder.resolve(Json(nullptr));
        // The answer goes out first; then the exit flow stops the server and
        // the program starts again from the new tree.
        if (install) backend.request_restart();
      });
}

}  // namespace

std::shared_ptr<components::updater::Updater> make_updater(
    GtkBackend& backend, const UpdaterSettings& settings, const std::filesystem::path& executable) {
  const Context& context = backend.core().context();
  upd::UpdaterConfig config;
  if (const auto found = context.plugin_settings.find("updater");
      found != context.plugin_settings.end()) {
    const Json& endpoints = found->second.value("endpoints", Json::array());
    if (endpoints.is_array() && !endpoints.empty() && endpoints[0].is_string()) {
      config.endpoint = endpoints[0].get<std::string>();
    }
  }
  config.pubkey = settings.pubkey;
  config.current_version = context.identity.version;
  if (auto cache = backend.core().path().app_cache_dir()) config.download_dir = *cache / "updates";
  config.layout = upd::layout_of_executable(executable);
  const std::string ca =
      settings.trust_ca_file.empty() ? upd::kSystemCaFile : settings.trust_ca_file;
  config.manifest_transport.ca_file = ca;
  config.package_transport.ca_file = ca;
  config.log = settings.log;
  auto updater = std::make_shared<upd::Updater>(std::move(config));
  // What an interrupted download or install left goes before any check.
  backend.core().runtime().spawn_blocking<bool>(
      [updater] {
        updater->clean_leftovers();
        return true;
      },
      [](Result<bool>) {});
  return updater;
}

bool handle_updater_call(GtkBackend& backend, const std::shared_ptr<upd::Updater>& updater,
                         std::string_view command, CommandCall& call) {
  if (command == "check") {
    check(backend, updater, call);
  } else if (command == "download") {
    download_install(backend, updater, call, true, false);
  } else if (command == "install") {
    download_install(backend, updater, call, false, true);
  } else if (command == "download_and_install") {
    download_install(backend, updater, call, true, true);
  } else {
    return false;
  }
  return true;
}

}  // namespace orvo::platform::gtk
