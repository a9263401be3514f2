#include "shell/core/log.hpp"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <system_error>

#include "config/context.hpp"
#include "platform/os/fs.hpp"
#include "platform/os/signal_safe.hpp"
#include "platform/os/system.hpp"
#include "platform/thread.hpp"

namespace orvo::core {
namespace {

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

std::atomic<const std::filesystem::path*> g_log_dir{nullptr};

// The paths that a fatal signal's entry is written with, prepared with the
// log folder cell so that the handler only reads them.
struct SignalLogPaths {
  std::string folder;
  std::string path;
  std::string rotated;
};
std::atomic<const SignalLogPaths*> g_signal_log{nullptr};

void fill_log_dir_cell(const std::filesystem::path& folder) {
  if (g_log_dir.load(std::memory_order_acquire) != nullptr) return;
  // Set once for the life of the process and never freed.
  auto* candidate = new std::filesystem::path(folder);
  const std::filesystem::path* expected = nullptr;
  if (!g_log_dir.compare_exchange_strong(expected, candidate, std::memory_order_acq_rel)) {
    delete candidate;
    return;
  }
  namespace os = platform::os;
  g_signal_log.store(
      new SignalLogPaths{os::path_text(folder), os::path_text(folder / "desktop.log"),
                         os::path_text(folder / "desktop.log.1")},
      std::memory_order_release);
}

// Days since 1970-01-01 to a proleptic Gregorian date.
void civil_from_days(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = doy - (153 * mp + 2) / 5 + 1;
  month = mp < 10 ? mp + 3 : mp - 9;
  year = static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
}

}  // namespace

namespace {

void put_digits(char* at, std::uint64_t value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    at[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

// "YYYY-MM-DDTHH:MM:SS.mmmZ" into out (24 characters and a terminating
// zero), without allocating: the fatal-signal entry uses it too.
void write_log_timestamp(std::uint64_t millis, char (&out)[25]) {
  const std::uint64_t days = millis / 86'400'000;
  std::uint64_t rest = millis % 86'400'000;
  std::int64_t year = 0;
  unsigned month = 0, day = 0;
  civil_from_days(static_cast<std::int64_t>(days), year, month, day);
  const std::uint64_t hour = rest / 3'600'000;
  rest %= 3'600'000;
  const std::uint64_t minute = rest / 60'000;
  rest %= 60'000;
  // Years past 9999 do not occur before 1970 + 8000; they are cut to 4 digits.
  put_digits(out, static_cast<std::uint64_t>(year), 4);
  out[4] = '-';
  put_digits(out + 5, month, 2);
  out[7] = '-';
  put_digits(out + 8, day, 2);
  out[10] = 'T';
  put_digits(out + 11, hour, 2);
  out[13] = ':';
  put_digits(out + 14, minute, 2);
  out[16] = ':';
  put_digits(out + 17, rest / 1000, 2);
  out[19] = '.';
  put_digits(out + 20, rest % 1000, 3);
  out[23] = 'Z';
  out[24] = '\0';
}

}  // namespace

std::string format_log_timestamp(std::uint64_t millis) {
  char text[25];
  write_log_timestamp(millis, text);
  return text;
}

void rotate_log_file(const std::filesystem::path& file) {
  if (auto meta = platform::os::metadata(file); meta && meta->length > kRotateAbove) {
    std::filesystem::path rotated = file;
    rotated += ".1";
    (void)platform::os::rename_replace(file, rotated);
  }
}

void append_log(const std::filesystem::path& folder, std::string_view message) {
  std::lock_guard guard(log_lock());
  holding_log_lock = true;
  struct Release {
    ~Release() { holding_log_lock = false; }
  } release;

  (void)platform::os::create_dir_all(folder);
  const auto log_path = folder / "desktop.log";
  rotate_log_file(log_path);
  const std::uint64_t now = platform::os::utc_now_millis();
  auto file = platform::os::open_append(log_path);
  if (!file) return;

  std::string line = format_log_timestamp(now);
  line += ' ';
  line += message;
  line += '\n';
  // One write per line: appending places it at the end even if another
  // process appends at the same time.
  (void)platform::os::write_all(file.value(), line);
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

void signal_panic_entry(const platform::SignalPanicInfo& info) {
  namespace safe = platform::os::signal_safe;
  const SignalLogPaths* paths = g_signal_log.load(std::memory_order_acquire);
  // A signal inside append_log on this thread must not interleave with the
  // interrupted line.
  if (paths == nullptr || holding_log_lock) return;
  char stamp[25];
  write_log_timestamp(safe::utc_now_millis(), stamp);
  // No stack can be taken safely inside a signal handler.
  const char* pieces[] = {stamp,
                          " PANIC v",
                          config::kVersion,
                          " on thread '",
                          info.thread_name,
                          "' at unknown location: ",
                          info.message,
                          "\nunsupported backtrace\n"};
  safe::LogFile file;
  file.folder = paths->folder.c_str();
  file.path = paths->path.c_str();
  file.rotated = paths->rotated.c_str();
  file.rotate_above = kRotateAbove;
  safe::append_line(file, pieces, sizeof pieces / sizeof pieces[0]);
}

platform::PanicHook make_panic_hook(platform::PanicHook previous) {
  return [previous = std::move(previous)](const platform::PanicInfo& info) {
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
    if (previous) previous(info);
  };
}

}  // namespace orvo::core
