#pragma once
// "plugin:updater|…": the `updater` component's commands. A pending update
// is a resource of the calling page; the work runs on the blocking pool,
// progress goes to the calling page's listeners, and an install ends with a
// restart into the new tree through the ordinary exit. The backend keeps
// the pending updates for the page and reaches it through UpdaterHost.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/command.hpp"
#include "platform/context.hpp"
#include "platform/json.hpp"
#include "platform/plugin.hpp"
#include "platform/result.hpp"
#include "platform/runtime.hpp"

namespace orvo::platform::components::updater {

class PendingUpdate;
class Updater;
struct UpdaterConfig;

// The backend's half for the calling page. Main thread.
class UpdaterHost {
 public:
  virtual ~UpdaterHost() = default;
  // Keeps the pending update in the page's resource table: its id there.
  virtual std::uint32_t keep(std::shared_ptr<PendingUpdate> update) = 0;
  // The pending update of that id in the page's table.
  virtual Result<std::shared_ptr<PendingUpdate>> pending(std::uint32_t rid) = 0;
  // Delivers the event to the page's listeners.
  virtual void emit(const std::string& event, const Json& payload) = 0;
};

// Reaches the calling page, now or later, on the main thread: nullptr once
// the page is gone.
using UpdaterPage = std::function<std::shared_ptr<UpdaterHost>()>;

// Whether `command` is one of the component's.
bool is_updater_command(std::string_view command);
// Answers the page's call. `restart` ends the application through the
// ordinary exit and starts it again (from any thread).
void run_updater_command(const UpdaterPage& page, std::function<void()> restart,
                         const std::shared_ptr<Updater>& updater, CommandCall& call,
                         std::string_view command);

// Starts the clean-up of what an interrupted download or install left, on
// the blocking pool, before any check.
void start_clean_up(Runtime& runtime, const std::shared_ptr<Updater>& updater);

// The configuration of this program's updater: the first endpoint of the
// plugin's settings, the key and trust of the build, the download folder
// below the cache folder (none when that is unknown) and the install at the
// executable's folder.
UpdaterConfig updater_config(const Context& context, const UpdaterSettings& settings,
                             const std::optional<std::filesystem::path>& cache_dir,
                             const std::filesystem::path& executable);

}  // namespace orvo::platform::components::updater
