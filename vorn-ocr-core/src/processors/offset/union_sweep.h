// Union of closed integer paths by a scan-beam sweep (Vatti), built to give the same output
// paths, in the same order, starting vertex and orientation, as Clipper2's Clipper64 union
// with the Positive or Negative fill rule and PreserveCollinear off, for the outlines that the
// round offsetter produces from one polygon.
//
// Limits (what Clipper2 does and this sweep does not): open paths, clip paths and poly trees
// are not supported, and the joining of output edges that touch along a common segment
// (Clipper2's "joined" edges and horizontal-segment joins) is not done. Those only come into
// play when two parts of the filled region touch along an edge; an offset outline of one
// polygon touches itself that way only in degenerate cases, where the output may then differ
// from Clipper2's in how the touching parts are split into paths.
#pragma once

#include "processors/offset/int_path.h"

namespace vorn_ocr_core::offset {

enum class FillSign { Positive, Negative };

// The filled region of `paths` (winding number +1 or more for Positive, -1 or less for
// Negative) as closed paths: outer paths run with positive signed_area and holes negative, or
// the other way round when `reverse_output` is set.
Paths64 union_paths(const Paths64& paths, FillSign fill, bool reverse_output);

}  // namespace vorn_ocr_core::offset
