// Any command name, labels, origin and URL a page could send: the check gives
// an answer, never a crash.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>

#include "config/permissions.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace acl = orvo::platform::acl;
  FuzzedDataProvider input(data, size);
  const bool local = input.ConsumeBool();
  // Often a real key, so that the label and URL matching are reached.
  std::string command;
  const auto& allowed = orvo::config::allowed_command_table().allowed;
  if (input.ConsumeBool()) {
    auto it = allowed.begin();
    std::advance(it, input.ConsumeIntegralInRange<std::size_t>(0, allowed.size() - 1));
    command = it->first;
  } else {
    command = input.ConsumeRandomLengthString(64);
  }
  const std::string window = input.ConsumeRandomLengthString(32);
  const std::string webview = input.ConsumeRandomLengthString(32);
  const std::string url = input.ConsumeRemainingBytesAsString();
  const acl::CallSite call{.command = command,
                           .window_label = window,
                           .webview_label = webview,
                           .origin = local ? acl::OriginKind::Local : acl::OriginKind::Remote,
                           .url = url};
  const bool admitted = acl::check(orvo::config::allowed_command_table(), call);
  // Only granted keys, and only for the main window.
  if (admitted && (window != "main" || !allowed.contains(command))) __builtin_trap();
  return 0;
}
