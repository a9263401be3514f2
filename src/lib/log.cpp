/*
 * Appends timestamped lines to desktop.log in the application's log folder and writes panics to
 * the same file. log_line resolves the folder from the application, publishes it in g_log_dir and
 * calls append_log. The panic hook has no application at hand, so it takes the folder from that
 * cell and logs nothing until a log_line call has filled it. File errors along this path are
 * dropped rather than returned.
 */
#include "lib/log.hpp"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <system_error>

#include "config/context.hpp"
#include "platform/os/fs.hpp"
#include "platform/os/system.hpp"
#include "platform/thread.hpp"

namespace orvo::lib {
namespace {

// Compared with a strict "greater than" before each append, so a file of exactly 262,144 bytes
// still grows by one more line.
constexpr std::uint64_t kRotateAbove = 262'144;

// One lock for every append, so lines never interleave and only one thread
// tests the size and rotates.
std::mutex& log_lock() {
  static std::mutex lock;
  return lock;
}

// Set while this thread holds the log lock: a panic raised inside append_log
// must neither wait for the lock nor interleave with the interrupted line.
thread_local bool holding_log_lock = false;

// Null until a folder is known. The pointer is atomic so that the panic hook can read it without
// taking a lock.
std::atomic<const std::filesystem::path*> g_log_dir{nullptr};

void fill_log_dir_cell(const std::filesystem::path& folder) {
  if (g_log_dir.load(std::memory_order_acquire) != nullptr) return;
  // Set once for the life of the process and never freed.
  auto* candidate = new std::filesystem::path(folder);
  const std::filesystem::path* expected = nullptr;
  // Two threads can both see null above; the exchange lets one publish its path and the other
  // frees its own copy. The release half makes the path's contents visible to the acquire load in
  // log_dir_cell.
  if (!g_log_dir.compare_exchange_strong(expected, candidate, std::memory_order_acq_rel)) {
    delete candidate;
  }
}

// Days since 1970-01-01 to a proleptic Gregorian date.
void civil_from_days(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day) {
  // Moves day zero to 0000-03-01, so that a leap day falls at the end of the counted year.
  days += 719468;
  // Rounds towards minus infinity, which plain division would not do for negative days; doe
  // therefore stays within 0 to 146096.
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0. For day 0 (1970-01-01) doe is 135080, yoe 369, doy 306 and mp
  // 10, which gives day 1, month 1 and year 369 + 1600 + 1 = 1970.
  const unsigned mp = (5 * doy + 2) / 153;
  day = doy - (153 * mp + 2) / 5 + 1;
  month = mp < 10 ? mp + 3 : mp - 9;
  year = static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
}

}  // namespace

// Splits off days, then hours, minutes and seconds by remainder: 90,061,001 becomes
// 1970-01-02T01:01:01.001Z.
std::string format_log_timestamp(std::uint64_t millis) {
  const std::uint64_t days = millis / 86'400'000;
  std::uint64_t rest = millis % 86'400'000;
  std::int64_t year = 0;
  unsigned month = 0, day = 0;
  civil_from_days(static_cast<std::int64_t>(days), year, month, day);
  const auto hour = static_cast<unsigned>(rest / 3'600'000);
  rest %= 3'600'000;
  const auto minute = static_cast<unsigned>(rest / 60'000);
  rest %= 60'000;
  const auto second = static_cast<unsigned>(rest / 1000);
  const auto milli = static_cast<unsigned>(rest % 1000);
  char text[64];
  std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02u:%02u:%02u.%03uZ",
                static_cast<long long>(year), month, day, hour, minute, second, milli);
  return text;
}

void rotate_log_file(const std::filesystem::path& file) {
  if (auto meta = platform::os::metadata(file); meta && meta->length > kRotateAbove) {
    std::filesystem::path rotated = file;
    // Extends the file name itself, giving desktop.log.1. An earlier file of that name is
    // replaced, so one old log is kept.
    rotated += ".1";
    (void)platform::os::rename_replace(file, rotated);
  }
}

void append_log(const std::filesystem::path& folder, std::string_view message) {
  std::lock_guard guard(log_lock());
  // The flag is cleared by a destructor so that the early return below resets it too. Release is
  // declared after the guard and so runs first, while the lock is still held.
  holding_log_lock = true;
  struct Release {
    ~Release() { holding_log_lock = false; }
  } release;

  (void)platform::os::create_dir_all(folder);
  const auto log_path = folder / "desktop.log";
  // Must come before the open: a descriptor opened earlier would follow the renamed file.
  rotate_log_file(log_path);
  const std::uint64_t now = platform::os::utc_now_millis();
  auto fd = platform::os::open_append(log_path);
  if (!fd) return;
  platform::os::Fd file(fd.value());

  std::string line = format_log_timestamp(now);
  line += ' ';
  line += message;
  line += '\n';
  // One write call per line: O_APPEND places it at the end even if another
  // process appends at the same time.
  (void)platform::os::write_all(file.get(), line);
}

void log_line(const platform::App& app, std::string_view message) {
  auto folder = app.path().app_log_dir();
  if (!folder) return;
  fill_log_dir_cell(folder.value());
  append_log(folder.value(), message);
}

const std::filesystem::path* log_dir_cell() {
  return g_log_dir.load(std::memory_order_acquire);
}

platform::PanicHook make_panic_hook(platform::PanicHook previous) {
  return [previous = std::move(previous)](const platform::PanicInfo& info) {
    // The flag belongs to the panicking thread, so a panic elsewhere still waits its turn for the
    // lock and is logged.
    if (const auto* folder = log_dir_cell(); folder != nullptr && !holding_log_lock) {
      const std::string thread = platform::current_thread_name();
      const std::string message = info.message ? *info.message : "non-string panic payload";
      std::string location = "unknown location";
      if (info.location) {
        location = info.location->file + ":" + std::to_string(info.location->line) + ":" +
                   std::to_string(info.location->column);
      }
      const std::string trace = platform::capture_backtrace();
      append_log(*folder, std::string("PANIC v") + config::kVersion + " on thread '" + thread +
                              "' at " + location + ": " + message + "\n" + trace);
    }
    // Runs whether or not the panic was logged; an empty previous hook is allowed.
    if (previous) previous(info);
  };
}

}  // namespace orvo::lib
