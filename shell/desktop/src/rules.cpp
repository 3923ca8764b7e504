/*
 * Turns request addresses, Range headers and window labels into answers for the web views, through
 * free functions that keep no state between calls. A page request goes through uri_path and then
 * page_key, which gives its key in the page table, while asset_file_path turns a path into a local
 * file name under stricter checks. Malformed paths give nullopt, and the yes-or-no rules answer
 * false when nothing matches. The folder functions also depend on the environment, which they read
 * at each call.
 */
#include "rules.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "bridge_source.h"
#include "hex_digit.h"
#include "velmora_shell/user_folders.h"

namespace velmora_desktop {

namespace {

// Keeps empty parts: "/a//b" gives "", "a", "", "b". The views point into `path`, so its text must
// outlive them.
std::vector<std::string_view> split_parts(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  // With "<=", a path that ends in "/" still yields its last, empty part, and "" yields one empty
  // part.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::string lower(std::string_view text) {
  std::string out(text);
  // std::tolower is undefined for negative values, which a plain char above 0x7F may be.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The address with its scheme in lower case ("HTTPS://x" -> "https://x").
std::string with_lower_scheme(std::string_view url) {
  size_t colon = url.find(':');
  if (colon == std::string_view::npos) return std::string(url);
  return lower(url.substr(0, colon)) + std::string(url.substr(colon));
}

// Matches the whole text, going back only to the latest "*". For "a*bc" on "abbc", the star first
// takes nothing; "c" then fails against the second "b", so the star takes one character and "bc"
// matches the rest.
bool glob_match(std::string_view pattern, std::string_view text) {
  size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// `identifier` under `base`, or under the temporary folder when no base is known.
std::string folder_under(std::string base, std::string_view identifier) {
  if (base.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    // A relative TMPDIR is passed over, as the result would depend on the working directory.
    base = (tmp != nullptr && tmp[0] == '/') ? tmp : "/tmp";
  }
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base + "/" + std::string(identifier);
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // A digit missing at the end counts as -1, so "%4" is refused like any malformed escape. "%2F"
    // gives 2 * 16 + 15 = 47, which is "/".
    int hi = i + 1 < text.size() ? hex_value(text[i + 1]) : -1;
    int lo = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

std::optional<std::string> uri_path(std::string_view uri, std::string_view origin) {
  if (uri.substr(0, origin.size()) != origin) return std::nullopt;
  std::string_view rest = uri.substr(origin.size());
  if (!rest.empty() && rest[0] != '/' && rest[0] != '?' && rest[0] != '#') return std::nullopt;
  size_t end = rest.find_first_of("?#");
  if (end != std::string_view::npos) rest = rest.substr(0, end);
  return std::string(rest);
}

std::optional<std::string> page_key(std::string_view path) {
  std::string key;
  // The path is split before it is decoded, so "a%2Fb" is one part here, yet gives the same key as
  // "a/b".
  for (std::string_view part : split_parts(path)) {
    if (part.empty()) continue;
    auto decoded = percent_decode(part);
    if (!decoded) return std::nullopt;
    key += "/";
    key += *decoded;
  }
  if (key.empty()) return std::string("/index.html");
  return key;
}

std::optional<std::string> asset_file_path(std::string_view path) {
  // Only one slash goes. The file's own leading slash has to remain, encoded or plain, or the
  // absolute-path check below refuses it.
  if (!path.empty() && path[0] == '/') path.remove_prefix(1);
  auto decoded = percent_decode(path);
  if (!decoded || decoded->empty() || (*decoded)[0] != '/') return std::nullopt;
  // C file calls stop at a NUL, so they would open a shorter name than the one checked here.
  if (decoded->find('\0') != std::string::npos) return std::nullopt;
  // Looking at the decoded text catches "%2E%2E" too. Only a whole part counts, so a name such as
  // "a..b" passes.
  for (std::string_view part : split_parts(*decoded)) {
    if (part == "..") return std::nullopt;
  }
  return decoded;
}

bool path_inside(std::string_view path, std::string_view folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
  // No path counts as inside an empty folder or the root, so an unset folder never admits
  // everything.
  if (folder.empty() || folder == "/") return false;
  // Compares text only, hence the need for resolved paths. The slash check keeps "/tmp/ab" out of
  // "/tmp/a", and the folder itself is not inside itself.
  return path.size() > folder.size() + 1 && path.substr(0, folder.size()) == folder &&
         path[folder.size()] == '/';
}

RangeAnswer parse_range(std::string_view header, uint64_t size) {
  RangeAnswer whole;
  auto trim = [](std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
  };
  header = trim(header);
  if (header.substr(0, 6) != "bytes=") return whole;
  std::string_view spec = trim(header.substr(6));
  if (spec.find(',') != std::string_view::npos) return whole;
  size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return whole;
  std::string_view first_text = trim(spec.substr(0, dash));
  std::string_view last_text = trim(spec.substr(dash + 1));
  // Accepts digits alone: a sign, trailing text or a value beyond 64 bits fails, and the caller
  // then serves the whole file.
  auto number = [](std::string_view s, uint64_t& out) {
    if (s.empty()) return false;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && ptr == s.data() + s.size();
  };
  uint64_t first = 0, last = 0;
  if (first_text.empty()) {
    // The final n bytes.
    uint64_t n = 0;
    if (!number(last_text, n)) return whole;
    // Handling an empty file here keeps `size - 1` below from wrapping around. For 1000 bytes,
    // "bytes=-300" gives 700 to 999, and a larger n than the size gives the whole span as a
    // partial answer.
    if (n == 0 || size == 0) return {RangeKind::Unsatisfiable, {}};
    if (n > size) n = size;
    return {RangeKind::Partial, {size - n, size - 1}};
  }
  if (!number(first_text, first)) return whole;
  if (last_text.empty()) {
    // For an empty file `last` is only a filler, since the check on `first` below then refuses the
    // range.
    last = size == 0 ? 0 : size - 1;
  } else if (!number(last_text, last) || last < first) {
    return whole;
  }
  // Must come before the clamp: past this point `size` is at least 1. With 1000 bytes,
  // "bytes=900-5000" becomes 900 to 999.
  if (first >= size) return {RangeKind::Unsatisfiable, {}};
  if (last >= size) last = size - 1;
  return {RangeKind::Partial, {first, last}};
}

std::string content_type_for(std::string_view key) {
  size_t dot = key.rfind('.');
  size_t slash = key.rfind('/');
  // A dot in a folder's name is no ending: "/v1.2/readme" has none.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  std::string ext = lower(key.substr(dot + 1));
  struct Type {
    const char* ext;
    const char* type;
  };
  static const Type types[] = {
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"svg", "image/svg+xml"},
      {"ico", "image/x-icon"},
      {"bmp", "image/bmp"},
      {"webp", "image/webp"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"txt", "text/plain; charset=utf-8"},
      {"wasm", "application/wasm"},
  };
  for (const Type& t : types) {
    if (ext == t.ext) return t.type;
  }
  return "application/octet-stream";
}

bool opener_allows(const velmora_shell::OpenerScope& scope, std::string_view url) {
  // Refused before the patterns are tried, because "*" would match an empty address.
  if (url.empty()) return false;
  // Only the address is lowered, so a scheme written in a pattern must be in lower case already.
  std::string normal = with_lower_scheme(url);
  for (const std::string& pattern : scope.allow) {
    if (glob_match(pattern, normal)) return true;
  }
  return false;
}

bool page_may_emit(const velmora_shell::AppContext& context, std::string_view label,
                   std::string_view event) {
  // A label without an entry may send nothing; event names must match exactly.
  const auto events = context.page_events.find(std::string(label));
  if (events == context.page_events.end()) return false;
  return std::find(events->second.begin(), events->second.end(), event) != events->second.end();
}

bool navigation_allowed(std::string_view uri) {
  if (uri == "about:blank") return true;
  return uri_path(uri, kAppOrigin).has_value();
}

bool new_window_goes_to_opener(std::string_view uri) {
  std::string normal = with_lower_scheme(uri);
  return normal.rfind("http://", 0) == 0 || normal.rfind("https://", 0) == 0;
}

std::string web_data_folder(std::string_view identifier) {
  return folder_under(velmora_shell::data_folder(), identifier);
}

std::string web_cache_folder(std::string_view identifier) {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  if (cache != nullptr && cache[0] == '/') return folder_under(cache, identifier);
  const std::string home = velmora_shell::home_folder();
  // An unknown home stays empty, so that folder_under falls back to the temporary folder instead
  // of making "/.cache".
  return folder_under(home.empty() ? home : home + "/.cache", identifier);
}

std::string bridge_script(std::string_view label) {
  std::string script(kBridgeSource);
  const std::string placeholder = "__VELMORA_WINDOW_LABEL__";
  // Only the first placeholder is replaced. The label goes in as JSON, quoted and escaped, so
  // quotes in it cannot end the string early; dump() throws if it is not valid UTF-8.
  size_t at = script.find(placeholder);
  if (at != std::string::npos)
    script.replace(at, placeholder.size(), nlohmann::json(std::string(label)).dump());
  return script;
}

}  // namespace velmora_desktop
