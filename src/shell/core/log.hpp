#pragma once
// The diagnostic log desktop.log, rotated once past 262,144 bytes, and the
// panic hook that writes a panic entry into it.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/app.hpp"
#include "platform/panic.hpp"

namespace orvo::core {

// Appends one line to desktop.log in the application's log folder; never fails.
void log_line(const platform::App& app, std::string_view message);

// The file work of one line, under the process-wide log lock.
void append_log(const std::filesystem::path& folder, std::string_view message);

// The one-generation rotation of the log files: a file larger than 262,144
// bytes is renamed to the same name with ".1" appended, replacing an older
// one. Every error is ignored (the file then simply keeps growing).
void rotate_log_file(const std::filesystem::path& file);

// "YYYY-MM-DDTHH:MM:SS.mmmZ" for milliseconds since 1970 (UTC).
std::string format_log_timestamp(std::uint64_t millis);

// The log folder once the first line resolved it; nullptr before.
const std::filesystem::path* log_dir_cell();

// The entry of a fatal signal, written with async-signal-safe calls only
// (no lock, no allocation) once the log folder is known: "PANIC v0.4.0 on
// thread '{}' at unknown location: fatal signal {}" and, since no stack can
// be taken inside a signal handler, "unsupported backtrace".
void signal_panic_entry(const platform::SignalPanicInfo& info);

// The hook that writes "PANIC v0.4.0 on thread '{}' at {}: {}\n{}" once the
// log folder is known, then calls previous.
platform::PanicHook make_panic_hook(platform::PanicHook previous);

}  // namespace orvo::core
