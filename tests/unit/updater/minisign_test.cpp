/*
 * Checks that a package is accepted when its minisign signature, key and trusted comment all fit,
 * and that other combinations give an exact error text. The suite makes two key pairs, one package
 * and one signature before the first test, and the tests share them. Tests derive altered files,
 * keys and signature texts from these and pass them through `error_of`, which turns a verification
 * into a string to compare. The shared files must stay unchanged, so a test that needs another
 * file writes a new one in the same folder.
 */
#include <gtest/gtest.h>

#include "platform/components/updater/manifest.hpp"
#include "platform/components/updater/minisign.hpp"
#include "support/files.hpp"
#include "support/update_fixtures.hpp"
#include "unit/os/temp_dir.hpp"

namespace orvo::platform::components::updater {
namespace {

using test_support::minisign_sign;
using test_support::MinisignKey;

// The comment a genuine package must be signed with: `version:0.5.0 target:linux-x86_64`. It ties
// the signature to one version and one target, not just to the bytes.
const std::string kComment = trusted_comment_for("0.5.0", "linux-x86_64");

// Two real key pairs and a package signed with the first, made once.
class Minisign : public ::testing::Test {
 protected:
  // The order counts: the folder comes first because the keys and the package live in it, and the
  // package must be written in full before it is signed.
  static void SetUpTestSuite() {
    dir_ = new os::test::TempDir;
    key_ = new MinisignKey(test_support::make_minisign_key(dir_->path() / "key"));
    other_ = new MinisignKey(test_support::make_minisign_key(dir_->path() / "other"));
    package_ = dir_->path() / "orvo-0.5.0-linux-x86_64.tar.gz";
    std::string bytes;
    // A repeatable pattern rather than random data: the values start 0, 138, 25 and repeat after
    // 251 bytes. The largest product, 199999 * 7919 = 1583792081, still fits a 32-bit int.
    for (int i = 0; i < 200000; ++i) bytes += static_cast<char>(i * 7919 % 251);
    test_support::write_file(package_, bytes);
    signature_ = new std::string(minisign_sign(*key_, package_, kComment));
  }
  static void TearDownTestSuite() {
    delete signature_;
    delete other_;
    delete key_;
    delete dir_;
  }

  // Uses EXPECT because an ASSERT cannot return from a function with a result. On a bad key the
  // failure is recorded and an empty key is handed back, so the caller can go on.
  static PublicKey key(const MinisignKey& pair) {
    auto parsed = parse_public_key(pair.configured());
    EXPECT_TRUE(parsed.ok()) << parsed.error();
    return parsed.ok() ? *parsed : PublicKey{};
  }

  // Folds success and failure into one string, so a table can compare both with a single
  // EXPECT_EQ. "(verified)" stands for success.
  static std::string error_of(const PublicKey& with, const std::string& signature,
                              const std::filesystem::path& file,
                              const std::string& expected = kComment) {
    auto verified = verify_file(with, signature, file, expected);
    return verified ? std::string("(verified)") : verified.error();
  }

  // The signature text with line `index` (0-based) replaced.
  static std::string with_line(std::string text, int index, const std::string& line) {
    std::size_t start = 0;
    // Steps past one line feed per skipped line, so index 2 ends up after the second one. The text
    // must have that many lines.
    for (int i = 0; i < index; ++i) start = text.find('\n', start) + 1;
    const std::size_t end = text.find('\n', start);
    // The line feed itself stays, which keeps the line count. On a last line without one, `end` is
    // npos and the replacement runs to the end of the text.
    return text.replace(start, end - start, line);
  }

  // Null until the suite's setup has run, and shared by its tests, which should treat these
  // members as read-only.
  static inline os::test::TempDir* dir_ = nullptr;
  static inline MinisignKey* key_ = nullptr;
  static inline MinisignKey* other_ = nullptr;
  static inline std::filesystem::path package_;
  static inline std::string* signature_ = nullptr;
};

TEST_F(Minisign, AcceptsTheRealToolsSignature) {
  EXPECT_EQ(error_of(key(*key_), *signature_, package_), "(verified)");
  // Without the final line feed too.
  std::string trimmed = *signature_;
  while (trimmed.ends_with('\n')) trimmed.pop_back();
  EXPECT_EQ(error_of(key(*key_), trimmed, package_), "(verified)");
}

TEST_F(Minisign, TheDefaultKeyOfTheBuildParses) {
  const char* configured =
      "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRTA4RTlBQjYwRjU4QTY3NApSV1IwcGxnUHRwcU80"
      "Q1JETjFJTmNLOUJxbTNOU3NwTmIzbDRuMElLa3FQcE84enB3c2hFL0ZKUgo=";
  // The literal above and the id expected below belong together; replacing one means replacing the
  // other.
  auto parsed = parse_public_key(configured);
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(key_id_text(parsed->key_id), "E08E9AB60F58A674");
}

TEST_F(Minisign, RefusesEveryTampering) {
  const std::filesystem::path tampered = dir_->path() / "tampered.tar.gz";
  std::string bytes = test_support::read_file(package_);
  // Flips one bit of byte 100000, so the size stays the same and only the content can give the
  // change away.
  bytes[bytes.size() / 2] ^= 1;
  test_support::write_file(tampered, bytes);

  // The first key's id with the second key's public key.
  PublicKey same_id_other_key = key(*other_);
  // With matching ids the "another key" check passes, so the refusal has to come from the
  // signature itself. An id alone must not be enough.
  same_id_other_key.key_id = key(*key_).key_id;

  const std::filesystem::path legacy_file = dir_->path() / "legacy.tar.gz";
  std::filesystem::copy_file(package_, legacy_file);
  // The right key signs the same bytes with the right comment, leaving the algorithm as the one
  // reason to refuse.
  const std::string legacy = minisign_sign(*key_, legacy_file, kComment, true);

  // The fourth line, the global signature, is not made again, so it no longer fits the new
  // comment. The expected error shows that this is checked before the comment is compared with the
  // manifest.
  const std::string edited_comment =
      with_line(*signature_, 2, "trusted comment: version:9.9.9 target:linux-x86_64");
  const std::filesystem::path old_file = dir_->path() / "old.tar.gz";
  std::filesystem::copy_file(package_, old_file);
  // Fully valid for its own version, so just the comparison with the announced version can refuse
  // it: an older signed release must not pass as the new one.
  const std::string old_release =
      minisign_sign(*key_, old_file, trusted_comment_for("0.4.0", "linux-x86_64"));
  const std::filesystem::path other_target_file = dir_->path() / "arm.tar.gz";
  std::filesystem::copy_file(package_, other_target_file);
  const std::string other_target =
      minisign_sign(*key_, other_target_file, trusted_comment_for("0.5.0", "linux-aarch64"));

  struct Case {
    const char* what;
    PublicKey with;
    std::string signature;
    std::filesystem::path file;
    std::string error;
  };
  const std::string prefix = "signature verification failed: ";
  // The malformed rows keep the rest valid to reach one check. "XY" plus 72 bytes makes the
  // required 74, so the length passes and the algorithm is refused. For three lines, `rfind`
  // starts before the closing line feed and so finds the one ahead of the fourth line.
  const Case cases[] = {
      {"tampered file", key(*key_), *signature_, tampered,
       prefix + "the package does not match its signature"},
      {"other key", key(*other_), *signature_, package_,
       prefix + "the package was signed with another key (key id " +
           key_id_text(key(*key_).key_id) + ", expected " + key_id_text(key(*other_).key_id) + ")"},
      {"same key id, other key", same_id_other_key, *signature_, package_,
       prefix + "the package does not match its signature"},
      {"legacy Ed", key(*key_), legacy, legacy_file,
       prefix +
           "the signature is of the legacy algorithm Ed (over the whole file); only prehashed ED "
           "signatures are accepted"},
      {"edited trusted comment", key(*key_), edited_comment, package_,
       prefix + "the trusted comment does not match its signature"},
      {"trusted version is not the manifest's", key(*key_), old_release, old_file,
       prefix +
           "the package is signed as `version:0.4.0 target:linux-x86_64`, the manifest announces "
           "`version:0.5.0 target:linux-x86_64`"},
      {"trusted target is not ours", key(*key_), other_target, other_target_file,
       prefix + "the package is signed as `version:0.5.0 target:linux-aarch64`, the manifest "
                "announces `version:0.5.0 target:linux-x86_64`"},
      {"three lines", key(*key_),
       signature_->substr(0, signature_->rfind('\n', signature_->size() - 2)), package_,
       prefix + "the signature does not have four lines"},
      {"no untrusted comment", key(*key_), with_line(*signature_, 0, "comment: x"), package_,
       prefix + "the signature's first line is not an untrusted comment"},
      {"no trusted comment", key(*key_), with_line(*signature_, 2, "version:0.5.0"), package_,
       prefix + "the signature's third line is not a trusted comment"},
      {"short signature line", key(*key_), with_line(*signature_, 1, "RUQAAAAA"), package_,
       prefix + "the signature line does not hold 74 bytes of base64"},
      {"short global signature", key(*key_), with_line(*signature_, 3, "AAAA"), package_,
       prefix + "the global signature line does not hold 64 bytes of base64"},
      {"unknown algorithm", key(*key_),
       with_line(*signature_, 1, test_support::base64_of("XY" + std::string(72, '\0'))), package_,
       prefix + "unknown signature algorithm"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.with, c.signature, c.file), c.error) << c.what;
}

TEST_F(Minisign, KeyRejections) {
  struct Case {
    const char* what;
    std::string configured;
    const char* error;
  } cases[] = {
      {"not base64", "%%%", "the update key is not base64"},
      {"one line", test_support::base64_of("untrusted comment: x\n"),
       "the update key is not a minisign public-key file"},
      {"no comment", test_support::base64_of("comment: x\nRWQ=\n"),
       "the update key is not a minisign public-key file"},
      {"short key", test_support::base64_of("untrusted comment: x\nRWQ=\n"),
       "the update key's key line does not hold 42 bytes of base64"},
      {"not Ed",
       test_support::base64_of("untrusted comment: x\n" +
                               test_support::base64_of("XX" + std::string(40, 'k')) + "\n"),
       "the update key is not an Ed25519 key"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_public_key(c.configured);
    ASSERT_FALSE(parsed.ok()) << c.what;
    EXPECT_EQ(parsed.error(), c.error) << c.what;
  }
}

TEST_F(Minisign, KeyIdsReadAsMinisignPrintsThem) {
  // The comment line of the tool's own public-key file names the id.
  const std::string file = test_support::read_file(key_->public_file);
  // Compares with the file the tool wrote, so an id printed in another byte order or letter case
  // would fail here.
  EXPECT_NE(file.find("minisign public key " + key_id_text(key(*key_).key_id)), std::string::npos)
      << file;
}

}  // namespace
}  // namespace orvo::platform::components::updater
