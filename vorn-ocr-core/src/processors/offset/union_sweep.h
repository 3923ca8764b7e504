// Union of closed integer paths by a scan-beam sweep (Vatti), built to give the same output
// paths, in the same order, starting vertex and orientation, as Clipper2's Clipper64 union
// with the Positive or Negative fill rule and PreserveCollinear off, for the outlines that the
// round offsetter produces from one polygon.
//
// Limits (what Clipper2 does and this sweep does not): open paths, clip paths and poly trees
// are not supported, and output edges that overlap along a common horizontal segment are not
// joined (Clipper2's horizontal-segment joins). That overlap only arises where two parts of
// the filled region touch along a horizontal line, which growing a polygon produces only by
// exact coincidence; shrinking a polygon a few units across can, and then the touching parts
// may come out as one path where Clipper2 gives two.
#pragma once

#include "processors/offset/int_path.h"

namespace vorn_ocr_core::offset {

enum class FillSign { Positive, Negative };

// The filled region of `paths` (winding number +1 or more for Positive, -1 or less for
// Negative) as closed paths: outer paths run with positive signed_area and holes negative, or
// the other way round when `reverse_output` is set.
Paths64 union_paths(const Paths64& paths, FillSign fill, bool reverse_output);

}  // namespace vorn_ocr_core::offset
