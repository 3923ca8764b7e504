// The desktop shell's rules that need no display: how request paths become page-table keys
// and files, byte ranges, content types, the opener's address patterns, which navigations a
// view may make, and where the web views keep their data.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora_shell/shell.h"

namespace velmora_desktop {

inline constexpr std::string_view kAppScheme = "velmora";
inline constexpr std::string_view kAppOrigin = "velmora://app";
inline constexpr std::string_view kAssetScheme = "velmora-asset";
inline constexpr std::string_view kAssetOrigin = "velmora-asset://localhost";

// Percent-decodes `text`; nothing when an escape is malformed.
std::optional<std::string> percent_decode(std::string_view text);

// The path of a URI ("velmora://app/a/b.js?x#y" -> "/a/b.js"), without query or fragment;
// nothing when the URI does not start with `origin`, or continues it with a character other
// than "/", "?" or "#".
std::optional<std::string> uri_path(std::string_view uri, std::string_view origin);

// The page-table key for a request path: "" and "/" give "/index.html"; otherwise "/" and
// the path's non-empty parts, each percent-decoded, joined with "/".
std::optional<std::string> page_key(std::string_view path);

// The local file an asset request path names: the path without its first "/", percent-decoded
// ("/%2Ftmp%2Fa.bmp" -> "/tmp/a.bmp"), which must be absolute and hold no NUL byte and no ".."
// part. Nothing otherwise.
std::optional<std::string> asset_file_path(std::string_view path);

// Whether `path` (a resolved path) lies inside `folder` (a resolved folder).
bool path_inside(std::string_view path, std::string_view folder);

// A "Range" header against a file of `size` bytes.
struct ByteRange {
  uint64_t first = 0;
  uint64_t last = 0;  // inclusive
};
enum class RangeKind { Whole, Partial, Unsatisfiable };
struct RangeAnswer {
  RangeKind kind = RangeKind::Whole;
  ByteRange range;
};
// One "bytes=" range is served; no header, another unit, a malformed value or a list of
// ranges gives the whole file; a range that starts past the end cannot be served.
RangeAnswer parse_range(std::string_view header, uint64_t size);

// The content type of a page file, by its name's ending.
std::string content_type_for(std::string_view key);

// Whether an address matches one of the opener's patterns ("https://*": "*" matches any run
// of characters). The scheme is compared in lower case.
bool opener_allows(const velmora_shell::OpenerScope& scope, std::string_view url);

// Whether the page of the window `label` may send `event` to the pages (the context's
// page_events).
bool page_may_emit(const velmora_shell::AppContext& context, std::string_view label,
                   std::string_view event);

// Whether a view may navigate to `uri`: only the application origin (and about:blank).
bool navigation_allowed(std::string_view uri);

// Whether a request to open `uri` in a new window goes to the URL opener: http and https.
bool new_window_goes_to_opener(std::string_view uri);

// The folder named `identifier` under the user's data folder (velmora_shell::data_folder), or
// under the temporary folder when none is known. Likewise under the cache folder
// (XDG_CACHE_HOME when absolute, else ~/.cache).
std::string web_data_folder(std::string_view identifier);
std::string web_cache_folder(std::string_view identifier);

// The page bridge script with the window's label put in.
std::string bridge_script(std::string_view label);

}  // namespace velmora_desktop
