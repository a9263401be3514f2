/*
 * Takes the process from its first instruction in run() to the event loop. run() records the start
 * instant, installs the panic and signal hooks, derives the token and the instance identifier,
 * then fills a builder whose setup callback hands both to setup_app. The configuration context is
 * made on a separate thread and joined before the application is built. The start instant is
 * shared process-wide through two atomics, which the timing lines in the log read from other
 * threads.
 */
#include "shell/core/start.hpp"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "config/context.hpp"
#include "platform/os/system.hpp"
#include "platform/panic.hpp"
#include "platform/plugin.hpp"
#include "platform/text.hpp"
#include "platform/thread.hpp"
#include "shell/core/commands.hpp"
#include "shell/core/log.hpp"
#include "shell/core/main_window.hpp"
#include "shell/core/menu_events.hpp"
#include "shell/core/setup.hpp"
#include "shell/core/window_reveal.hpp"
#include "shell/popup/selection.hpp"
#include "shell/server/state.hpp"

namespace orvo::core {
namespace {

using Clock = platform::os::MonotonicClock;

// StartInstant: filled once, as the very first step of run().
std::atomic<Clock::rep> g_start_ticks{0};
std::atomic<bool> g_start_set{false};

constexpr std::size_t kConfigThreadStack = 8 * 1024 * 1024;
constexpr std::size_t kTokenMinBytes = 32;

std::string random_hex_32() {
  std::array<std::uint8_t, 32> bytes{};
  // A failing generator ends the start with a panic, so that no token or identifier is ever made
  // from unfilled bytes.
  if (auto filled = platform::os::random_bytes(bytes.data(), bytes.size()); !filled) {
    platform::panic("random generator failed: " + filled.error());
  }
  return hex_encode_bytes(bytes);
}

}  // namespace

void record_start_instant() {
  // A later call keeps the first instant, so all timings count from the same zero.
  if (g_start_set.load(std::memory_order_acquire)) return;
  g_start_ticks.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
  // Stored last and with release order: a thread that reads true with acquire also sees the ticks,
  // although these are stored relaxed.
  g_start_set.store(true, std::memory_order_release);
}

std::uint64_t millis_since_start() {
  if (!g_start_set.load(std::memory_order_acquire)) return 0;
  const Clock::time_point start{Clock::duration{g_start_ticks.load(std::memory_order_relaxed)}};
  const auto elapsed = Clock::now() - start;
  // A negative span would turn into a huge number in the unsigned cast below.
  if (elapsed.count() < 0) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

void hex_append_bytes(std::span<const std::uint8_t> bytes, std::string& text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (const std::uint8_t byte : bytes) {
    // High half first, so 0xAF becomes "af" and 0x05 becomes "05"; each byte gives exactly two
    // characters, which the reserve in hex_encode_bytes relies on.
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
}

std::string hex_encode_bytes(std::span<const std::uint8_t> bytes) {
  std::string text;
  text.reserve(bytes.size() * 2);
  hex_append_bytes(bytes, text);
  return text;
}

std::string derive_api_token(const std::optional<std::string>& env_value) {
  if (env_value) {
    const std::string_view trimmed = platform::trim_unicode_whitespace(*env_value);
    // The size is in bytes, not characters, and is taken after trimming: 31 ASCII letters with
    // blanks around them are refused and silently replaced by a random token.
    if (trimmed.size() >= kTokenMinBytes) return std::string(trimmed);
  }
  return random_hex_32();
}

std::string new_instance_id() {
  return random_hex_32();
}

bool args_contain_autostart(const std::vector<std::string>& args) {
  for (const auto& arg : args) {
    // Only the exact argument counts; "--autostart=1" does not. The autostart plugin in
    // configure_builder is given the same text, so the two must change together.
    if (arg == "--autostart") return true;
  }
  return false;
}

bool launched_with_autostart() {
  return args_contain_autostart(platform::os::process_arguments());
}

void configure_builder(platform::Builder& builder, const std::string& token,
                       const std::string& instance_id) {
  builder.plugin(platform::plugins::single_instance(on_second_instance))
      .plugin(platform::plugins::autostart({"--autostart"}))
      .plugin(platform::plugins::clipboard_manager())
      .plugin(platform::plugins::dialog())
      .plugin(platform::plugins::notification())
      .plugin(platform::plugins::process())
      // Size, position and maximised state; never visibility, so a restored
      // window still starts hidden.
      .plugin(platform::plugins::window_state(1 | 2 | 4))
      .on_menu_event(on_menu_event);
  // Starts as false, so closing the main window hides it until the state is changed;
  // on_main_window_event reads it.
  builder.manage<server::CloseQuits>(false);
  builder.manage<popup::PopupMenuSelection>();
  builder.manage<server::DesktopApiToken>(server::DesktopApiToken{token});
  builder.invoke_handler(dispatch_command)
      .call_gate(call_admitted)
      .setup([token, instance_id](const platform::App& app) {
        // Both strings are captured by value, because the callback runs after configure_builder
        // has returned. The setup options keep their defaults.
        return setup_app(app, token, instance_id);
      })
      .on_window_event(on_main_window_event);
}

void run() {
  record_start_instant();
  platform::mark_main_thread();
  platform::set_panic_hook(make_panic_hook(platform::take_panic_hook()));
  platform::set_signal_panic_hook(signal_panic_entry);
  platform::install_fatal_handlers();

  // The token reaches the server through its own environment table only:
  // nothing else this process starts (the desktop's launcher and what it
  // runs, the webview's processes) may inherit it.
  const std::string token = derive_api_token(platform::os::take_env_utf8("VEXO_DESKTOP_API_TOKEN"));
  const std::string instance_id = new_instance_id();

  platform::Builder builder;
  configure_builder(builder, token, instance_id);

  auto assets = config::embedded_assets();
  // The thread is there for its larger stack, not for parallel work: the join follows at once and
  // the main thread waits.
  auto thread = platform::spawn_joinable<platform::Context>(
      {"generated context creation", kConfigThreadStack}, [assets = std::move(assets)]() mutable {
        return config::build_generated_context(std::move(assets));
      });
  if (!thread) platform::panic("unable to create thread with 8MiB stack");
  auto context = thread->join();
  // The join yields no value when the thread failed; the process then ends with code 101 before an
  // application exists.
  if (!context) {
    std::fputs("orvo: creating the generated configuration failed\n", stderr);
    std::exit(101);
  }

  auto app = builder.build(std::move(context.value()));
  if (!app) platform::panic("failed to build orvo desktop app: " + app.error());
  app->run(on_run_event);
}

}  // namespace orvo::core
