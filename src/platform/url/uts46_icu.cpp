#include <unicode/uidna.h>

#include <string>

#include "platform/url/uts46.hpp"

namespace orvo::platform::url::detail {
namespace {

// libidn2 applies the IDNA2008 lookup rules on top of UTS #46 (it refuses symbols
// such as U+2615, hyphens in the third and fourth place and over-long labels) and
// offers no way to turn them off, so ICU's UTS #46 processor does the mapping.
// It is immutable once opened and safe to share between threads.
const UIDNA* processor() {
  static const UIDNA* const idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* p = uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
    return U_SUCCESS(status) ? p : nullptr;
  }();
  return idna;
}

// Errors ICU reports for rules that the URL rules leave off: CheckHyphens and
// VerifyDnsLength are false, and empty labels are allowed.
constexpr uint32_t kIgnoredErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                    UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                    UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

}  // namespace

Result<std::string> uts46_to_ascii(std::string_view domain) {
  const UIDNA* idna = processor();
  if (idna == nullptr) return Err{kIdnaError};
  std::string out(domain.size() * 2 + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t n =
        uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                               static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      out.assign(static_cast<size_t>(n) + 1, '\0');
      continue;
    }
    if (U_FAILURE(status) || (info.errors & ~kIgnoredErrors) != 0 || n <= 0) {
      return Err{kIdnaError};
    }
    out.resize(static_cast<size_t>(n));
    return out;
  }
  return Err{kIdnaError};
}

}  // namespace orvo::platform::url::detail
