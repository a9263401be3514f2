#pragma once
// minisign public keys and signatures, and the check of a file against them.
//
// Public-key file: "untrusted comment: ..." line, then base64 of 42 bytes:
// "Ed" + key id (8) + Ed25519 public key (32).
// Signature file: "untrusted comment: ..." line; base64 of 74 bytes:
// algorithm (2) + key id (8) + signature (64); "trusted comment: <text>"
// line; base64 of the 64-byte global signature over signature || text.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace orvo::platform::components::updater {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct SignatureFile {
  std::array<std::uint8_t, 2> algorithm{};
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// Standard base64 with padding; white space is skipped. Err when anything
// else is not base64.
Result<std::string> decode_base64(std::string_view text);

// The configured key: the base64 text of a whole public-key file.
Result<PublicKey> parse_public_key(std::string_view configured);
// The text of a .minisig file (the final line feed may be left out).
Result<SignatureFile> parse_signature(std::string_view text);

// Key ids as minisign prints them: upper-case hex of the id read as a
// little-endian number, without leading zeros.
std::string key_id_text(const std::array<std::uint8_t, 8>& key_id);

// Verifies the file, failing closed in this order: the signature text's
// form; the algorithm (only "ED", the signature over the file's BLAKE2b-512
// hash); the key id (before any cryptography); the file's signature (the
// file read in chunks); the global signature over signature || trusted
// comment; the trusted comment equal to expected_comment. Err:
// "signature verification failed: <what>".
Result<void> verify_file(const PublicKey& key, std::string_view signature_text,
                         const std::filesystem::path& file, std::string_view expected_comment);

}  // namespace orvo::platform::components::updater
