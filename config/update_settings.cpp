/*
 * Hands out three build-time macros as C strings, without parsing or checking them.
 */
#include "config/update_settings.hpp"

namespace orvo::config {

const char* update_host() {
  return ORVO_UPDATE_HOST;
}

const char* updater_pubkey() {
  return ORVO_UPDATER_PUBKEY;
}

const char* update_test_ca() {
  return ORVO_UPDATE_TEST_CA;
}

}  // namespace orvo::config
