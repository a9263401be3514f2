#include "platform/components/updater/minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <vector>

#include "platform/os/error.hpp"
#include "platform/os/fs.hpp"

namespace orvo::platform::components::updater {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
constexpr const char* kFailed = "signature verification failed: ";

Err failed(const std::string& detail) {
  return Err{kFailed + detail};
}

Result<void> sodium_ready() {
  if (sodium_init() < 0) return Err{"libsodium could not be initialised"};
  return {};
}

// The text split at line feeds; a final line feed ends the last line.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

template <std::size_t N>
bool decode_exact(std::string_view text, std::uint8_t* out) {
  auto decoded = decode_base64(text);
  if (!decoded || decoded->size() != N) return false;
  std::memcpy(out, decoded->data(), N);
  return true;
}

Result<void> hash_file(const std::filesystem::path& file, unsigned char* hash) {
  auto fd = os::open_read(file);
  if (!fd) return Err{"cannot read " + file.string() + ": " + fd.error()};
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::vector<unsigned char> buffer(1 << 16);
  while (true) {
    auto got = os::read_some(fd.value(), reinterpret_cast<char*>(buffer.data()), buffer.size());
    if (!got) return Err{"cannot read " + file.string() + ": " + got.error()};
    if (got.value() == 0) break;
    crypto_generichash_update(&state, buffer.data(), static_cast<unsigned long long>(got.value()));
  }
  crypto_generichash_final(&state, hash, crypto_generichash_BYTES_MAX);
  return {};
}

}  // namespace

Result<std::string> decode_base64(std::string_view text) {
  if (auto ready = sodium_ready(); !ready) return Err{ready.error()};
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), " \t\r\n", &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return Err{"not base64"};
  }
  out.resize(length);
  return out;
}

Result<PublicKey> parse_public_key(std::string_view configured) {
  auto file = decode_base64(configured);
  if (!file) return Err{"the update key is not base64"};
  const auto lines = lines_of(*file);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted)) {
    return Err{"the update key is not a minisign public-key file"};
  }
  std::array<std::uint8_t, 42> raw{};
  if (!decode_exact<42>(lines[1], raw.data())) {
    return Err{"the update key's key line does not hold 42 bytes of base64"};
  }
  if (raw[0] != 'E' || raw[1] != 'd') return Err{"the update key is not an Ed25519 key"};
  PublicKey key;
  std::memcpy(key.key_id.data(), raw.data() + 2, 8);
  std::memcpy(key.key.data(), raw.data() + 10, 32);
  return key;
}

Result<SignatureFile> parse_signature(std::string_view text) {
  const auto lines = lines_of(text);
  if (lines.size() != 4) return failed("the signature does not have four lines");
  if (!lines[0].starts_with(kUntrusted)) {
    return failed("the signature's first line is not an untrusted comment");
  }
  if (!lines[2].starts_with(kTrusted)) {
    return failed("the signature's third line is not a trusted comment");
  }
  SignatureFile signature;
  std::array<std::uint8_t, 74> raw{};
  if (!decode_exact<74>(lines[1], raw.data())) {
    return failed("the signature line does not hold 74 bytes of base64");
  }
  std::memcpy(signature.algorithm.data(), raw.data(), 2);
  std::memcpy(signature.key_id.data(), raw.data() + 2, 8);
  std::memcpy(signature.signature.data(), raw.data() + 10, 64);
  signature.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  if (!decode_exact<64>(lines[3], signature.global_signature.data())) {
    return failed("the global signature line does not hold 64 bytes of base64");
  }
  return signature;
}

std::string key_id_text(const std::array<std::uint8_t, 8>& key_id) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  bool leading = true;
  for (std::size_t i = key_id.size(); i-- > 0;) {
    for (const int shift : {4, 0}) {
      const int nibble = (key_id[i] >> shift) & 0xF;
      if (leading && nibble == 0) continue;
      leading = false;
      text += kHex[nibble];
    }
  }
  return text.empty() ? "0" : text;
}

Result<void> verify_file(const PublicKey& key, std::string_view signature_text,
                         const std::filesystem::path& file, std::string_view expected_comment) {
  if (auto ready = sodium_ready(); !ready) return Err{ready.error()};
  auto parsed = parse_signature(signature_text);
  if (!parsed) return Err{parsed.error()};
  const SignatureFile& signature = *parsed;
  if (signature.algorithm[0] == 'E' && signature.algorithm[1] == 'd') {
    return failed(
        "the signature is of the legacy algorithm Ed (over the whole file); only prehashed ED "
        "signatures are accepted");
  }
  if (signature.algorithm[0] != 'E' || signature.algorithm[1] != 'D') {
    return failed("unknown signature algorithm");
  }
  if (signature.key_id != key.key_id) {
    return failed("the package was signed with another key (key id " +
                  key_id_text(signature.key_id) + ", expected " + key_id_text(key.key_id) + ")");
  }
  unsigned char hash[crypto_generichash_BYTES_MAX];
  if (auto hashed = hash_file(file, hash); !hashed) return failed(hashed.error());
  if (crypto_sign_verify_detached(signature.signature.data(), hash, sizeof hash, key.key.data()) !=
      0) {
    return failed("the package does not match its signature");
  }
  std::string global(reinterpret_cast<const char*>(signature.signature.data()),
                     signature.signature.size());
  global += signature.trusted_comment;
  if (crypto_sign_verify_detached(signature.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(global.data()),
                                  global.size(), key.key.data()) != 0) {
    return failed("the trusted comment does not match its signature");
  }
  if (signature.trusted_comment != expected_comment) {
    return failed("the package is signed as `" + signature.trusted_comment +
                  "`, the manifest announces `" + std::string(expected_comment) + "`");
  }
  return {};
}

}  // namespace orvo::platform::components::updater
