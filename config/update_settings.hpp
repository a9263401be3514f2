#pragma once
// The self-update settings fixed when the program is built: the update
// server's host, the key release packages are verified with, and (in test
// builds only) the certificate authority the update server is trusted
// through. Nothing at run time can change them.
//
// update_settings.cpp is the only object that carries these values, so a
// test executable links its own copy of it and shares everything else.

namespace orvo::config {

// "host" or "host:port" of https://<host>/releases/app/latest.json.
const char* update_host();
// The base64 text of the minisign public-key file.
const char* updater_pubkey();
// A PEM file of the only trusted authorities; empty: the system's trust store.
const char* update_test_ca();

}  // namespace orvo::config
