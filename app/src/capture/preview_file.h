// The preview bitmap that the selection page shows as its frozen background: the whole
// monitor as captured, written as "korvani_preview_<unix ms>.bmp" into the private preview
// folder, where the newest two previews are kept until the program quits.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "velmora_shell/shell.h"

namespace velmora {

// A 32-bit BMP with a version-4 info header: bit-field masks for red, green, blue and alpha,
// colour space sRGB, rows from the bottom, the alpha channel kept. Fails for a picture whose
// file would pass 4 GiB or whose pixel buffer does not match its size.
velmora_shell::Expected<velmora_shell::PictureBytes> encode_bmp(
    const velmora_shell::RgbaImage& picture);
// The same written into `out`, made the file's size (its memory reused where it is large
// enough); on failure `out` is left as it was.
velmora_shell::Status encode_bmp_into(const velmora_shell::RgbaImage& picture,
                                      velmora_shell::PictureBytes& out);

// Whole milliseconds since the Unix epoch; 0 before it.
uint64_t unix_millis(std::chrono::system_clock::time_point now);

// "korvani_preview_" + ms + ".bmp".
std::string preview_name(uint64_t unix_ms);

// Whether a folder entry is a preview: valid UTF-8 that begins with "korvani_preview_" and
// ends with ".bmp", compared byte for byte.
bool is_preview_name(std::string_view name);

// Deletes the previews in `folder` but the newest one (by the time in its name; a failed
// listing or delete is passed over), then writes the picture as the new preview; answers its
// path or the failure text. So the newest two stay: the one before may still be on its way to
// the selection page. Calls from any number of threads run one at a time, so that no clean-up
// deletes a preview being written.
//
// The file of a preview that goes is not deleted but renamed to the new name and written over
// in place (a file of the new name already there is written over the same way), so that its
// memory in the page cache serves the new picture: a file made anew takes fresh pages, which
// on a virtual machine cost a fault in the host each. Only a regular file of the folder with
// one link and of this user is written over; anything else is deleted as before.
velmora_shell::Expected<std::string> write_preview(const std::string& folder, uint64_t unix_ms,
                                                   const velmora_shell::RgbaImage& picture);
// The same with the file's bytes encoded already (encode_bmp).
velmora_shell::Expected<std::string> write_preview(const std::string& folder, uint64_t unix_ms,
                                                   const velmora_shell::PictureBytes& bmp);

// Deletes every preview in `folder` (when the program quits).
void remove_previews(const std::string& folder);

}  // namespace velmora
