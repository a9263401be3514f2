#pragma once
// Process entry and start-up: the start instant, the API token and instance
// identifier, and the builder set-up.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/app.hpp"

namespace orvo::core {

// Fills StartInstant unless it is already filled.
void record_start_instant();
// Whole milliseconds since StartInstant; 0 when it is not set.
std::uint64_t millis_since_start();

std::string hex_encode_bytes(std::span<const std::uint8_t> bytes);
void hex_append_bytes(std::span<const std::uint8_t> bytes, std::string& text);

// The token from VEXO_DESKTOP_API_TOKEN's value when it has at least 32 bytes
// after trimming Unicode white space; else 64 random hexadecimal characters.
std::string derive_api_token(const std::optional<std::string>& env_value);
// 64 fresh random hexadecimal characters.
std::string new_instance_id();

bool launched_with_autostart();
bool args_contain_autostart(const std::vector<std::string>& args);

// Registers plugins, handlers and managed state in start-up order.
void configure_builder(platform::Builder& builder, const std::string& token,
                       const std::string& instance_id);

// The start routine; with the GTK backend it never returns.
void run();

}  // namespace orvo::core
