#pragma once
// The `tray` component: tray icons that a page adds beside the shell's and
// changes later, kept by resource id in the page's table. Arguments are
// decoded and checked here; the backend supplies the page's resource table,
// the images and menus the page made, and the native trays, through
// TrayHost.
//
// The macOS-only template settings (`iconAsTemplate`, set_icon_as_template,
// the template flag of set_icon_with_as_template) are accepted and change
// nothing; set_temp_dir_path is accepted too, but icon files are only ever
// written to the application's own private folder, never where a page says.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/command.hpp"
#include "platform/components/tray/tray_native.hpp"
#include "platform/components/tray/tray_registry.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"

namespace orvo::platform::components::tray {

// Bounds of what a page may hand over, checked before anything is kept.
inline constexpr std::size_t kMaxTrayIdBytes = 64;      // it names files and bus objects
inline constexpr std::size_t kMaxTrayTextBytes = 4096;  // tooltip, title
inline constexpr std::size_t kMaxTrayPathBytes = 4096;  // icon file, temp folder
// Tray icons are small; a bigger image would only be written out and scaled
// down by the desktop.
inline constexpr std::uint32_t kMaxTrayIconSide = 1024;

// The backend's half for the calling page. Main thread.
class TrayHost {
 public:
  virtual ~TrayHost() = default;
  virtual std::shared_ptr<TrayRegistry> registry() = 0;
  // The page's resource table.
  virtual std::uint32_t keep(std::shared_ptr<PageTray> tray) = 0;
  virtual Result<std::shared_ptr<PageTray>> tray(std::uint32_t rid) = 0;
  virtual Result<void> close(std::uint32_t rid) = 0;
  // Identifies the page's table (compared, never read).
  virtual const void* page() const = 0;
  // An image the page made, by resource id; an image read from a file.
  virtual Result<Image> image(std::uint32_t rid) = 0;
  virtual Result<Image> image_file(const std::string& path) = 0;
  // The menu that a reference ([rid, kind] or rid) names, as it is now.
  virtual Result<Menu> menu(const Json& ref) = 0;
  // A new tray on the desktop; `id` is the page's tray id.
  virtual Result<std::unique_ptr<NativeTray>> create_native(const std::string& id,
                                                            const TrayLook& look) = 0;
};

// Whether `command` is one of the component's.
bool is_tray_command(std::string_view command);
// Runs the command for the page: the answer, or the error text.
Result<Json> run_tray_command(TrayHost& host, std::string_view command, const CommandCall& call);

}  // namespace orvo::platform::components::tray
