#pragma once
// How both HTTP clients (libcurl, WinHTTP) carry a request, kept alike: the
// chunks body bytes are handed over in, the redirects followed, and what the
// further certificate authorities must hold.
#include <chrono>
#include <cstddef>
#include <string_view>

namespace hm::http {

// Body bytes are handed over in large chunks, so that the per-chunk work
// (hashing calls, writes, progress events) stays at a few thousand for a
// multi-gigabyte download, but never held longer than kHandOverDelay, even
// when nothing more arrives.
inline constexpr std::size_t kHandOver = 1 << 20;
inline constexpr auto kHandOverDelay = std::chrono::milliseconds(100);

inline constexpr int kMaxRedirects = 10;

// Further certificate authorities are PEM text: certificates between these
// markers.
inline constexpr std::string_view kCertificateBegin = "-----BEGIN CERTIFICATE-----";
inline constexpr std::string_view kCertificateEnd = "-----END CERTIFICATE-----";
inline constexpr const char* kNoFurtherCertificate =
    "The further certificate authorities hold no certificate";

}  // namespace hm::http
