/*
 * Reads UTF-8 strictly and never fails: malformed input turns into U+FFFD. One decoder steps
 * through the bytes for splitting, trimming and repairing text, and its callers compare the index
 * before and after to learn which bytes a code point took. It moves at least one byte each time,
 * so their loops end.
 */
#include "unicode_text.h"

namespace velmora {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at `i`; advances `i` past it (one byte for an invalid sequence).
char32_t decode(std::string_view s, size_t& i) {
  // Plain char may be signed; without the cast, bytes from 0x80 up could compare as negative and
  // pass for ASCII.
  auto byte = [&](size_t k) { return uint8_t(s[k]); };
  uint8_t b0 = byte(i);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int length = 0;
  char32_t c = 0;
  // Smallest value that needs this length; it exposes overlong forms such as C0 80, which yields
  // 0.
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    length = 2, c = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    length = 3, c = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    length = 4, c = b0 & 0x07, min = 0x10000;
  } else {
    ++i;
    return kReplacement;
  }
  if (i + length > s.size()) {
    ++i;
    return kReplacement;
  }
  for (int k = 1; k < length; ++k) {
    uint8_t b = byte(i + k);
    if ((b & 0xC0) != 0x80) {
      // Only the lead byte is skipped, so C3 41 reads as U+FFFD and then "A".
      ++i;
      return kReplacement;
    }
    // E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    c = (c << 6) | (b & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++i;
    return kReplacement;
  }
  i += length;
  return c;
}

}  // namespace

std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) out.push_back(decode(text, i));
  return out;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string trim_white_space(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  // Find the first and the end of the last non-white-space code point, keeping byte offsets.
  size_t first = std::string_view::npos;
  size_t last_end = 0;
  // Scans forward only, as decoding needs the lead byte first. Invalid bytes count as text and are
  // kept unchanged.
  for (size_t i = 0; i < text.size();) {
    size_t start = i;
    char32_t c = decode(text, i);
    if (!is_white_space(c)) {
      if (first == std::string_view::npos) first = start;
      last_end = i;
    }
  }
  if (first == std::string_view::npos) return {};
  begin = first;
  end = last_end;
  return std::string(text.substr(begin, end - begin));
}

// Expects a code point up to 0x10FFFF that is not a surrogate.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(char(c));
  } else if (c < 0x800) {
    out.push_back(char(0xC0 | (c >> 6)));
    out.push_back(char(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(char(0xE0 | (c >> 12)));
    out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(char(0x80 | (c & 0x3F)));
  } else {
    out.push_back(char(0xF0 | (c >> 18)));
    out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(char(0x80 | (c & 0x3F)));
  }
}

std::string valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    size_t start = i;
    char32_t c = decode(bytes, i);
    // A genuine U+FFFD took three bytes and is copied; a decoding failure took one.
    if (c == kReplacement && !(i - start == 3 && bytes.substr(start, 3) == "\xEF\xBF\xBD")) {
      append_utf8(out, kReplacement);
    } else {
      out.append(bytes.substr(start, i - start));
    }
  }
  return out;
}

}  // namespace velmora
