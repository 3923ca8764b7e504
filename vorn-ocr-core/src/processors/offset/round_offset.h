// Outward offset of one closed integer polygon with round joins, as Clipper2's ClipperOffset
// does it for JoinType::Round, EndType::Polygon and the default arc tolerance.
#pragma once

#include "processors/offset/int_path.h"

namespace vorn_ocr_core::offset {

// The raw offset outline of `path` (no consecutive duplicates, first point not repeated) by
// `delta` in scaled units, before the union that removes its loops: per vertex the round join
// from the offset of the edge before it to the offset of the edge after it (delta > 0 moves
// the edges to the left of their direction on screen, x right and y down). One point gives a
// circle, or nothing when delta < 1.
Path64 round_outline(const Path64& path, double delta);

// The offset outline of `path` by `delta` (scaled units) after its union. The polygon grows for
// a positive delta whichever way its points run, and a polygon without area for any delta; the
// result keeps the input's orientation.
// The caller keeps |coordinate| + |delta| within kMaxCoord.
Paths64 offset_polygon_round(Path64 path, double delta);

}  // namespace vorn_ocr_core::offset
