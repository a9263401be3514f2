#include "platform/components/updater/updater_commands.hpp"

#include <memory>
#include <optional>
#include <utility>

#include "platform/app.hpp"
#include "platform/components/resources/resource_table.hpp"
#include "platform/components/updater/install.hpp"
#include "platform/components/updater/transport.hpp"
#include "platform/components/updater/updater.hpp"

namespace orvo::platform::components::updater {
namespace {

constexpr const char* kProgressEvent = "updater:download-progress";

using Page = UpdaterPage;

// Delivers the payload to the page on the main thread, unless it is gone.
void emit_to(const App& app, const Page& page, Json payload) {
  (void)app.run_on_main_thread([page, payload = std::move(payload)] {
    if (auto alive = page()) alive->emit(kProgressEvent, payload);
  });
}

// Download events of one transfer for the page, throttled.
DownloadEvents progress_events(const std::shared_ptr<const App>& app, const Page& page,
                               std::uint32_t rid, std::uint64_t length) {
  auto throttle = std::make_shared<ProgressThrottle>(length);
  DownloadEvents events;
  events.started = [app, page, rid](std::uint64_t total) {
    emit_to(*app, page, Json{{"rid", rid}, {"event", "Started"}, {"contentLength", total}});
  };
  events.chunk = [app, page, rid, throttle](std::uint64_t chunk, std::uint64_t total) {
    if (auto reported = throttle->add(chunk, total)) {
      emit_to(*app, page,
              Json{{"rid", rid},
                   {"event", "Progress"},
                   {"chunkLength", *reported},
                   {"downloaded", total}});
    }
  };
  return events;
}

constexpr const char* kWindowGone = "window not found";

void check(const Page& page, const std::shared_ptr<Updater>& updater, CommandCall& call) {
  if (!page()) return call.responder.reject(Json(kWindowGone));
  using Checked = Result<std::optional<Release>>;
  std::shared_ptr<const App> app = call.app;
  app->runtime().spawn_blocking<Checked>(
      [updater] { return updater->check(); },
      [app, updater, page, responder = call.responder](Result<Checked> joined) {
        if (!joined) return responder.reject(Json(joined.error()));
        Checked& checked = joined.value();
        if (!checked) return responder.reject(Json(checked.error()));
        if (!checked->has_value()) return responder.resolve(Json(nullptr));
        auto pending = std::make_shared<PendingUpdate>(std::move(**checked));
        auto keep = [page, responder, pending, current = updater->config().current_version] {
          auto alive = page();
          if (!alive) return responder.reject(Json(kWindowGone));
          const Release& release = pending->release();
          const auto rid = alive->keep(pending);
          responder.resolve(Json{{"rid", rid},
                                 {"currentVersion", current},
                                 {"version", release.version},
                                 {"date", release.pub_date},
                                 {"body", release.notes}});
        };
        if (auto posted = app->run_on_main_thread(std::move(keep)); !posted) {
          responder.reject(Json(posted.error()));
        }
      });
}

void download_install(const Page& page, std::function<void()> restart,
                      const std::shared_ptr<Updater>& updater, CommandCall& call, bool download,
                      bool install) {
  auto rid = resources::arg_resource_id(call, "rid");
  if (!rid) return call.responder.reject(Json(rid.error()));
  auto host = page();
  if (!host) return call.responder.reject(Json(kWindowGone));
  auto pending = host->pending(*rid);
  if (!pending) return call.responder.reject(Json(pending.error()));
  std::shared_ptr<const App> app = call.app;
  auto events = progress_events(app, page, *rid, (*pending)->release().length);
  app->runtime().spawn_blocking<Result<void>>(
      [app, page, updater, update = *pending, rid = *rid, events, download,
       install]() -> Result<void> {
        auto finished = [&app, &page, rid] {
          emit_to(*app, page, Json{{"rid", rid}, {"event", "Finished"}});
        };
        if (download && install) return updater->download_and_install(*update, events, finished);
        if (install) return updater->install(*update);
        if (auto got = updater->download(*update, events); !got) return got;
        finished();
        return {};
      },
      [responder = call.responder, install,
       restart = std::move(restart)](Result<Result<void>> joined) {
        Result<void> done = joined ? std::move(joined.value()) : Result<void>(Err{joined.error()});
        if (!done) return responder.reject(Json(done.error()));
        responder.resolve(Json(nullptr));
        // The answer goes out first; then the exit flow stops the server and
        // the program starts again from the new tree.
        if (install) restart();
      });
}

}  // namespace

bool is_updater_command(std::string_view command) {
  return command == "check" || command == "download" || command == "install" ||
         command == "download_and_install";
}

void run_updater_command(const UpdaterPage& page, std::function<void()> restart,
                         const std::shared_ptr<Updater>& updater, CommandCall& call,
                         std::string_view command) {
  if (command == "check") {
    check(page, updater, call);
  } else if (command == "download") {
    download_install(page, std::move(restart), updater, call, true, false);
  } else if (command == "install") {
    download_install(page, std::move(restart), updater, call, false, true);
  } else if (command == "download_and_install") {
    download_install(page, std::move(restart), updater, call, true, true);
  }
}

void start_clean_up(Runtime& runtime, const std::shared_ptr<Updater>& updater) {
  runtime.spawn_blocking<bool>(
      [updater] {
        updater->clean_leftovers();
        return true;
      },
      [](Result<bool>) {});
}

UpdaterConfig updater_config(const Context& context, const UpdaterSettings& settings,
                             const std::optional<std::filesystem::path>& cache_dir,
                             const std::filesystem::path& executable) {
  UpdaterConfig config;
  if (const auto found = context.plugin_settings.find("updater");
      found != context.plugin_settings.end()) {
    const Json& endpoints = found->second.value("endpoints", Json::array());
    if (endpoints.is_array() && !endpoints.empty() && endpoints[0].is_string()) {
      config.endpoint = endpoints[0].get<std::string>();
    }
  }
  config.pubkey = settings.pubkey;
  config.current_version = context.identity.version;
  if (cache_dir) config.download_dir = *cache_dir / "updates";
  config.layout = layout_of_executable(executable);
  const std::string ca = settings.trust_ca_file.empty() ? kSystemCaFile : settings.trust_ca_file;
  config.manifest_transport.ca_file = ca;
  config.package_transport.ca_file = ca;
  config.log = settings.log;
  return config;
}

}  // namespace orvo::platform::components::updater
