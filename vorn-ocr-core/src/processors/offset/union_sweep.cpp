/*
 * Computes the union of closed integer paths by sweeping a horizontal line from the largest y to
 * the smallest and tracing where the winding number takes the requested sign. Input paths become
 * vertex rings whose local minima each open a pair of edges. Between two scan lines the sweep
 * handles minima, horizontals, crossings and edge tops in that order, keeping the active edges
 * sorted left to right. Edges on the result's boundary feed points to output rings, which are
 * cleaned and copied out at the end. All paths must be added before the single run.
 */
#include "processors/offset/union_sweep.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <queue>

namespace vorn_ocr_core::offset {

namespace {

// Vertices, edges and output points link to each other by index, not by pointer, so the links
// survive when a vector grows and reallocates.
constexpr int kNone = -1;
constexpr uint8_t kLocalMin = 1;
constexpr uint8_t kLocalMax = 2;
// The sweep moves towards smaller y, so an edge leaning right has a negative dx. A horizontal
// pointing right is the extreme of that and one pointing left the opposite extreme, which lets
// horizontals be told apart by dx alone.
constexpr double kHorzRight = -std::numeric_limits<double>::max();
constexpr double kHorzLeft = std::numeric_limits<double>::max();

// Two hot edges that touch collinearly are joined: their output paths are merged (or closed)
// at once, and the pair starts a new path where the edges part again.
enum class JoinWith : uint8_t { None, Left, Right };

struct Vertex {
  Point64 pt;
  int next = kNone;
  int prev = kNone;
  uint8_t flags = 0;
};

// An edge of the active edge list: the part of a bound (a monotone chain of path edges going
// up from a local minimum) that crosses the current scan beam.
struct Edge {
  // bot.y is never smaller than top.y, since the sweep climbs towards smaller y. The two are equal
  // for a horizontal.
  Point64 bot;
  Point64 top;
  // The x at the current scan line. The active edge list is ordered by it, so it is refreshed each
  // time the line moves.
  int64_t curr_x = 0;
  double dx = 0;     // x change per unit of y, from bot to top
  int wind_dx = 1;   // +1 when the bound follows the path's order, -1 against it
  int wind_cnt = 0;  // winding number of the region on the edge's filled side
  // Output record the edge feeds, or kNone while the edge is not on the boundary of the result
  // ("cold").
  int outrec = kNone;
  int prev_ael = kNone;
  int next_ael = kNone;
  int prev_sel = kNone;
  int next_sel = kNone;
  // While crossings are sought, the first edge of the next sorted run. It is only meaningful on
  // the head of a run.
  int jump = kNone;
  // Vertex index of top. Two edges with the same vertex_top meet at the same local maximum and
  // close there.
  int vertex_top = kNone;
  // Position in the sorted minima list, not a vertex index.
  int local_min = kNone;
  bool is_left_bound = false;
  JoinWith join_with = JoinWith::None;
};

// Output vertices form circular lists; `pts` of their record is the "front" end, pts.next the
// "back" end, so appending at either end is constant time.
struct OutPt {
  Point64 pt;
  int next = kNone;
  int prev = kNone;
};

// front and back are the two edges that still extend the path, both kNone once it is closed. pts
// is kNone when the record was merged into another or its path was thrown away.
struct OutRec {
  int front = kNone;
  int back = kNone;
  int pts = kNone;
};

// e1 is the edge on the left below the crossing, e2 the one on the right.
struct IntersectNode {
  Point64 pt;
  int e1 = kNone;
  int e2 = kNone;
};

// Closer than 2 units on both axes: points 1 apart in x and y count as close, points 2 apart in x
// do not.
bool pts_really_close(const Point64& a, const Point64& b) {
  return std::llabs(a.x - b.x) < 2 && std::llabs(a.y - b.y) < 2;
}

int sign_of(double v) {
  return v > 0 ? 1 : (v < 0 ? -1 : 0);
}

// True only for a proper crossing. If an end point lies on the other segment one sign is 0, the
// product is 0, and the answer is false.
bool segments_cross(const Point64& a1, const Point64& a2, const Point64& b1, const Point64& b2) {
  return sign_of(cross(a1, b1, b2)) * sign_of(cross(a2, b1, b2)) < 0 &&
         sign_of(cross(b1, a1, a2)) * sign_of(cross(b2, a1, a2)) < 0;
}

// Intersection of the lines through two segments, clamped to the first segment; the point
// inside it is truncated toward zero, as Clipper2 does.
bool segment_intersect_pt(const Point64& a1, const Point64& a2, const Point64& b1,
                          const Point64& b2, Point64& ip) {
  const double dx1 = static_cast<double>(a2.x - a1.x);
  const double dy1 = static_cast<double>(a2.y - a1.y);
  const double dx2 = static_cast<double>(b2.x - b1.x);
  const double dy2 = static_cast<double>(b2.y - b1.y);
  // Zero for parallel lines, and then ip is left untouched, so the caller has to supply a point
  // itself.
  const double det = dy1 * dx2 - dy2 * dx1;
  if (det == 0.0) return false;
  // Position of the crossing along the first segment, 0 at a1 and 1 at a2. For (0,0)-(10,4) and
  // (5,0)-(5,10), det is -100 and t is -50 / -100 = 0.5, giving (5,2).
  const double t =
      (static_cast<double>(a1.x - b1.x) * dy2 - static_cast<double>(a1.y - b1.y) * dx2) / det;
  if (t <= 0.0) {
    ip = a1;
  } else if (t >= 1.0) {
    ip = a2;
  } else {
    ip.x = static_cast<int64_t>(static_cast<double>(a1.x) + t * dx1);
    ip.y = static_cast<int64_t>(static_cast<double>(a1.y) + t * dy1);
  }
  return true;
}

Point64 closest_on_segment(const Point64& p, const Point64& s1, const Point64& s2) {
  // Without this a segment of zero length would divide 0 by 0 below.
  if (s1 == s2) return s1;
  const double dx = static_cast<double>(s2.x - s1.x);
  const double dy = static_cast<double>(s2.y - s1.y);
  double q = (static_cast<double>(p.x - s1.x) * dx + static_cast<double>(p.y - s1.y) * dy) /
             (dx * dx + dy * dy);
  // Clamping keeps the projection between the two end points, so a point beyond an end snaps to
  // that end.
  q = std::clamp(q, 0.0, 1.0);
  return {s1.x + static_cast<int64_t>(std::nearbyint(q * dx)),
          s1.y + static_cast<int64_t>(std::nearbyint(q * dy))};
}

// Squared distance to the infinite line, not to the segment. Callers compare it with a squared
// limit, which avoids a square root.
double perpendicular_dist_sqrd(const Point64& pt, const Point64& line1, const Point64& line2) {
  const double a = static_cast<double>(pt.x - line1.x);
  const double b = static_cast<double>(pt.y - line1.y);
  const double c = static_cast<double>(line2.x - line1.x);
  const double d = static_cast<double>(line2.y - line1.y);
  if (c == 0 && d == 0) return 0;
  const double cross_ab = a * d - c * b;
  return cross_ab * cross_ab / (c * c + d * d);
}

// Returns twice the signed area: (0,0), (4,0), (0,3) gives 12. The sign follows the same
// convention as outpt_area, so the two can be compared by sign, but outpt_area halves its sum.
double triangle_area(const Point64& a, const Point64& b, const Point64& c) {
  return static_cast<double>(c.y + a.y) * static_cast<double>(c.x - a.x) +
         static_cast<double>(a.y + b.y) * static_cast<double>(a.x - b.x) +
         static_cast<double>(b.y + c.y) * static_cast<double>(b.x - c.x);
}

// Holds the state of one sweep. The minima cursor, edge list and output rings are never reset, so
// an instance serves for one run only.
class Sweep {
 public:
  explicit Sweep(FillSign fill) : fill_(fill) {}

  void add_path(const Path64& path);
  Paths64 run(bool reverse_output);

 private:
  // --- input vertices ---
  int next_vertex(int e) const {
    // A bound with wind_dx +1 climbs along next and one with -1 along prev, so "the vertex above"
    // lies in opposite directions in the ring.
    const Edge& a = edges_[e];
    return a.wind_dx > 0 ? verts_[a.vertex_top].next : verts_[a.vertex_top].prev;
  }
  // The vertex before the edge's bottom. When the bottom is the local minimum itself, this vertex
  // already belongs to the other bound.
  int prev_prev_vertex(int e) const {
    const Edge& a = edges_[e];
    return a.wind_dx > 0 ? verts_[verts_[a.vertex_top].prev].prev
                         : verts_[verts_[a.vertex_top].next].next;
  }
  // The bound ends at the top of this edge, so there is no further edge to move on to.
  bool is_maxima(int e) const { return (verts_[edges_[e].vertex_top].flags & kLocalMax) != 0; }
  void add_local_min(int v);

  // --- scan lines ---
  void insert_scanline(int64_t y) { scanlines_.push(y); }
  bool pop_scanline(int64_t& y);

  // --- active edges ---
  bool is_horizontal(int e) const { return edges_[e].top.y == edges_[e].bot.y; }
  bool is_hot(int e) const { return edges_[e].outrec != kNone; }
  // Call this for a hot edge only, because outrec is used as an index without a check.
  bool is_front(int e) const { return e == outrecs_[edges_[e].outrec].front; }
  bool is_joined(int e) const { return edges_[e].join_with != JoinWith::None; }
  void set_dx(int e);
  int64_t top_x(int e, int64_t y) const;
  bool valid_ael_order(int resident, int newcomer) const;
  void insert_left_edge(int e);
  void insert_right_edge(int e, int e2);
  void swap_positions_in_ael(int e1, int e2);
  void delete_from_ael(int e);
  void set_wind_count(int e);
  // Only the edge between winding 0 and 1 (or 0 and -1) is on the boundary. An edge with count 2
  // lies inside a region that is already filled and must not produce output.
  bool is_contributing(int e) const {
    return edges_[e].wind_cnt == (fill_ == FillSign::Positive ? 1 : -1);
  }
  int prev_hot_edge(int e) const;
  int maxima_pair(int e) const;
  int curr_y_maxima_vertex(int e) const;

  // --- sweep steps ---
  void insert_local_minima(int64_t bot_y);
  void intersect_edges(int e1, int e2, const Point64& pt);
  void do_intersections(int64_t top_y);
  bool build_intersect_list(int64_t top_y);
  void add_intersect_node(int e1, int e2, int64_t top_y);
  void process_intersect_list();
  void do_top_of_scanbeam(int64_t y);
  int do_maxima(int e);
  void update_edge_into_ael(int e);
  void trim_horz(int e);
  void do_horizontal(int horz);
  bool reset_horz_direction(int horz, int max_vertex, int64_t& left, int64_t& right) const;

  // --- output ---
  int new_outpt(const Point64& pt);
  int new_outrec();
  int add_out_pt(int e, const Point64& pt);
  void add_local_min_poly(int e1, int e2, const Point64& pt, bool is_new);
  void add_local_max_poly(int e1, int e2, const Point64& pt);
  void join_outrec_paths(int e1, int e2);
  void swap_outrecs(int e1, int e2);
  void uncouple_outrec(int e);
  void check_join_left(int e, const Point64& pt, bool check_curr_x = false);
  void check_join_right(int e, const Point64& pt, bool check_curr_x = false);
  void split(int e, const Point64& pt);
  bool valid_closed_path(int op) const;
  bool very_small_triangle(int op) const;
  int dispose_outpt(int op);
  double outpt_area(int op) const;
  void clean_collinear(int rec);
  void fix_self_intersects(int rec);
  void split_op(int rec, int split);
  bool build_path(int op, bool reverse, Path64& path) const;

  FillSign fill_;
  // Set to false when the edge order or the output sides become inconsistent. The sweep then stops
  // and returns no paths.
  bool ok_ = true;
  std::vector<Vertex> verts_;
  std::vector<int> minima_;  // vertex indices of the local minima
  size_t next_minimum_ = 0;
  std::priority_queue<int64_t> scanlines_;  // largest y first: the sweep runs up the screen
  // Grows only while minima are inserted, and entries are never erased, so an edge index stays
  // valid for the whole run.
  std::vector<Edge> edges_;
  int actives_ = kNone;
  // Head of the scratch list over prev_sel and next_sel, in which edges are sorted without
  // disturbing the active list.
  int sel_ = kNone;
  std::vector<int> horizontals_;  // a stack, last pushed processed first
  std::vector<IntersectNode> nodes_;
  std::vector<OutPt> outpts_;
  std::vector<OutRec> outrecs_;
  // The lower limit of the current beam, against which rounded crossing points are checked.
  int64_t bot_y_ = 0;
};

void Sweep::add_local_min(int v) {
  // The flag keeps a vertex from being listed twice, which would open two pairs of edges at one
  // minimum.
  if ((verts_[v].flags & kLocalMin) != 0) return;
  verts_[v].flags |= kLocalMin;
  minima_.push_back(v);
}

void Sweep::add_path(const Path64& path) {
  const int first = static_cast<int>(verts_.size());
  int prev = kNone;
  for (const Point64& pt : path) {
    // Repeated points would make edges of zero length, so only the first of a run is kept.
    if (prev != kNone && verts_[prev].pt == pt) continue;
    const int cur = static_cast<int>(verts_.size());
    verts_.push_back(Vertex{pt, kNone, prev, 0});
    if (prev != kNone) verts_[prev].next = cur;
    prev = cur;
  }
  // No point at all, or only one distinct point: nothing is linked, and since no minimum is
  // recorded the sweep never sees it.
  if (prev == kNone || verts_[prev].prev == kNone) return;
  // A path that repeats its first point at the end is closed already, so the copy is left out of
  // the ring.
  if (verts_[prev].pt == verts_[first].pt) prev = verts_[prev].prev;
  verts_[prev].next = first;
  verts_[first].prev = prev;
  if (prev == first) return;

  // A local minimum is the last vertex of a lowest run (largest y), a local maximum the last
  // vertex of a highest run, both in path order.
  int p = verts_[first].prev;
  while (p != first && verts_[p].pt.y == verts_[first].pt.y) p = verts_[p].prev;
  if (p == first) return;  // completely flat: encloses nothing
  // The direction of arrival at the first vertex, taken from the last earlier vertex with a
  // different y. It has to be known first, or a turn at the start of the path would be missed.
  bool going_up = verts_[p].pt.y > verts_[first].pt.y;
  const bool going_up0 = going_up;
  p = first;
  // Trace for (0,10), (10,10), (10,0), (0,0): going_up starts false, the step to (10,0) climbs, so
  // (10,10) becomes a minimum. The loop ends with going_up true, and the check below marks (0,0)
  // as the maximum.
  for (int c = verts_[first].next; c != first; p = c, c = verts_[c].next) {
    if (verts_[c].pt.y > verts_[p].pt.y && going_up) {
      verts_[p].flags |= kLocalMax;
      going_up = false;
    } else if (verts_[c].pt.y < verts_[p].pt.y && !going_up) {
      going_up = true;
      add_local_min(p);
    }
  }
  // Arriving back with a different direction than at the start means one turn is still unrecorded,
  // and it is at the last vertex p. This keeps minima and maxima alternating around the ring.
  if (going_up != going_up0) {
    if (going_up0) {
      add_local_min(p);
    } else {
      verts_[p].flags |= kLocalMax;
    }
  }
}

// The same y is pushed by many edges and minima. Dropping the repeats here makes each scan line
// come up once and lets callers push freely.
bool Sweep::pop_scanline(int64_t& y) {
  if (scanlines_.empty()) return false;
  y = scanlines_.top();
  scanlines_.pop();
  while (!scanlines_.empty() && scanlines_.top() == y) scanlines_.pop();
  return true;
}

void Sweep::set_dx(int e) {
  Edge& a = edges_[e];
  const int64_t dy = a.top.y - a.bot.y;
  if (dy != 0) {
    // dy is negative for a climbing edge: from (0,10) to (5,0) dx is 5 / -10 = -0.5, so x grows as
    // y falls.
    a.dx = static_cast<double>(a.top.x - a.bot.x) / static_cast<double>(dy);
  } else {
    a.dx = a.top.x > a.bot.x ? kHorzRight : kHorzLeft;
  }
}

int64_t Sweep::top_x(int e, int64_t y) const {
  const Edge& a = edges_[e];
  // The ends are returned exactly, so neighbouring edges of a bound meet without a rounding gap.
  // Between them x is rounded: from (0,10) to (5,0) at y = 4 it is 0 + (-0.5 * -6) = 3.
  if (y == a.top.y || a.top.x == a.bot.x) return a.top.x;
  if (y == a.bot.y) return a.bot.x;
  return a.bot.x + static_cast<int64_t>(std::nearbyint(a.dx * static_cast<double>(y - a.bot.y)));
}

// Whether `newcomer` belongs to the right of `resident` in the active edge list.
bool Sweep::valid_ael_order(int resident, int newcomer) const {
  const Edge& r = edges_[resident];
  const Edge& n = edges_[newcomer];
  if (n.curr_x != r.curr_x) return n.curr_x > r.curr_x;
  // With the same x at the scan line, the side of the newcomer's line on which the resident's top
  // lies decides.
  const double d = cross(r.top, n.bot, n.top);
  if (d != 0) return d < 0;
  // Collinear: decide by the direction the edges are about to turn.
  if (!is_maxima(resident) && r.top.y > n.top.y) {
    return cross(n.bot, r.top, verts_[next_vertex(resident)].pt) <= 0;
  }
  if (!is_maxima(newcomer) && n.top.y > r.top.y) {
    return cross(n.bot, n.top, verts_[next_vertex(newcomer)].pt) >= 0;
  }
  // The edges overlap as far as can be seen. Unless both bounds start on this line and on the same
  // side, a left-bound newcomer goes to the right of the resident and a right-bound one to its
  // left.
  const int64_t y = n.bot.y;
  const bool newcomer_is_left = n.is_left_bound;
  if (r.bot.y != y || verts_[minima_[static_cast<size_t>(r.local_min)]].pt.y != y)
    return newcomer_is_left;
  if (r.is_left_bound != newcomer_is_left) return newcomer_is_left;
  // Two fresh bounds of the same side are told apart by the vertices on the far side of their
  // minima.
  const Point64& rpp = verts_[prev_prev_vertex(resident)].pt;
  if (collinear(rpp, r.bot, r.top)) return true;
  return (cross(rpp, n.bot, verts_[prev_prev_vertex(newcomer)].pt) > 0) == newcomer_is_left;
}

// Places only the left edge of a new pair by searching. Its partner is linked straight after it
// and then moved right by swaps.
void Sweep::insert_left_edge(int e) {
  Edge& a = edges_[e];
  if (actives_ == kNone) {
    a.prev_ael = kNone;
    a.next_ael = kNone;
    actives_ = e;
  } else if (!valid_ael_order(actives_, e)) {
    a.prev_ael = kNone;
    a.next_ael = actives_;
    edges_[actives_].prev_ael = e;
    actives_ = e;
  } else {
    int e2 = actives_;
    while (edges_[e2].next_ael != kNone && valid_ael_order(edges_[e2].next_ael, e))
      e2 = edges_[e2].next_ael;
    // Split and the crossing search find a joined partner through the neighbour links, so an edge
    // inserted between the two would be taken for the partner.
    if (edges_[e2].join_with == JoinWith::Right)
      e2 = edges_[e2].next_ael;  // keep joined edges together
    a.next_ael = edges_[e2].next_ael;
    if (edges_[e2].next_ael != kNone) edges_[edges_[e2].next_ael].prev_ael = e;
    a.prev_ael = e2;
    edges_[e2].next_ael = e;
  }
}

// The edge e must already be in the list.
void Sweep::insert_right_edge(int e, int e2) {
  edges_[e2].next_ael = edges_[e].next_ael;
  if (edges_[e].next_ael != kNone) edges_[edges_[e].next_ael].prev_ael = e2;
  edges_[e2].prev_ael = e;
  edges_[e].next_ael = e2;
}

void Sweep::swap_positions_in_ael(int e1, int e2) {
  // Both edges must be neighbours. With P, A, B, N in the list the result is P, B, A, N, and the
  // head moves too if A had no predecessor.
  if (edges_[e2].next_ael == e1) std::swap(e1, e2);  // e1 must be the left one
  const int next = edges_[e2].next_ael;
  if (next != kNone) edges_[next].prev_ael = e1;
  const int prev = edges_[e1].prev_ael;
  if (prev != kNone) edges_[prev].next_ael = e2;
  edges_[e2].prev_ael = prev;
  edges_[e2].next_ael = e1;
  edges_[e1].prev_ael = e2;
  edges_[e1].next_ael = next;
  if (prev == kNone) actives_ = e2;
}

void Sweep::delete_from_ael(int e) {
  const int prev = edges_[e].prev_ael;
  const int next = edges_[e].next_ael;
  // An edge without neighbours that is not the head has left the list before. Clearing both links
  // below is what makes this test work on a second call.
  if (prev == kNone && next == kNone && e != actives_) return;  // already gone
  if (prev != kNone) {
    edges_[prev].next_ael = next;
  } else {
    actives_ = next;
  }
  if (next != kNone) edges_[next].prev_ael = prev;
  edges_[e].prev_ael = kNone;
  edges_[e].next_ael = kNone;
}

// Derives the count from the left neighbour alone, so the edge must already be in the list. Of the
// two regions an edge separates, the count belongs to the one with the larger absolute winding,
// which is why it is never 0.
void Sweep::set_wind_count(int e) {
  Edge& a = edges_[e];
  const int e2 = a.prev_ael;
  if (e2 == kNone) {
    a.wind_cnt = a.wind_dx;
    return;
  }
  const Edge& b = edges_[e2];
  // Opposite signs mean that the winding shrinks towards 0 when passing b from left to right. With
  // b at count 2 and wind_dx -1 the gap has winding 1, so an edge with +1 gets 2 and one with -1
  // gets 1.
  if (b.wind_cnt * b.wind_dx < 0) {
    // e lies outside b's polygon
    if (std::abs(b.wind_cnt) > 1) {
      a.wind_cnt = b.wind_dx * a.wind_dx < 0 ? b.wind_cnt : b.wind_cnt + a.wind_dx;
    } else {
      // The gap to the right of b has winding 0, so the edge starts a region of its own.
      a.wind_cnt = a.wind_dx;
    }
  } else {
    // The edge lies inside b's region. With b at count 1 and wind_dx +1, an edge with -1 closes
    // that region and shares count 1, and one with +1 enters winding 2.
    a.wind_cnt = b.wind_dx * a.wind_dx < 0 ? b.wind_cnt : b.wind_cnt + a.wind_dx;
  }
}

int Sweep::prev_hot_edge(int e) const {
  int prev = edges_[e].prev_ael;
  while (prev != kNone && !is_hot(prev)) prev = edges_[prev].prev_ael;
  return prev;
}

int Sweep::maxima_pair(int e) const {
  // Searching to the right is enough when tops are processed left to right, as the left edge of a
  // pair is met first.
  for (int e2 = edges_[e].next_ael; e2 != kNone; e2 = edges_[e2].next_ael) {
    if (edges_[e2].vertex_top == edges_[e].vertex_top) return e2;
  }
  return kNone;
}

int Sweep::curr_y_maxima_vertex(int e) const {
  // Follows the flat run upwards along the bound to its last vertex and returns it if the bound
  // ends there, or kNone if it climbs further. In the ring (0,10), (10,10), (10,0), (0,0), the
  // edge arriving at (10,0) yields (0,0).
  int r = edges_[e].vertex_top;
  if (edges_[e].wind_dx > 0) {
    while (verts_[verts_[r].next].pt.y == verts_[r].pt.y) r = verts_[r].next;
  } else {
    while (verts_[verts_[r].prev].pt.y == verts_[r].pt.y) r = verts_[r].prev;
  }
  return (verts_[r].flags & kLocalMax) != 0 ? r : kNone;
}

void Sweep::insert_local_minima(int64_t bot_y) {
  while (next_minimum_ < minima_.size() && verts_[minima_[next_minimum_]].pt.y == bot_y) {
    const int lm = static_cast<int>(next_minimum_++);
    const Vertex& v = verts_[minima_[static_cast<size_t>(lm)]];

    // The descending bound (against path order) and the ascending one.
    int left = static_cast<int>(edges_.size());
    Edge lb;
    lb.bot = v.pt;
    lb.curr_x = v.pt.x;
    lb.wind_dx = -1;
    lb.vertex_top = v.prev;
    lb.top = verts_[v.prev].pt;
    lb.local_min = lm;
    edges_.push_back(lb);
    set_dx(left);
    int right = static_cast<int>(edges_.size());
    Edge rb;
    rb.bot = v.pt;
    rb.curr_x = v.pt.x;
    rb.wind_dx = 1;
    rb.vertex_top = v.next;
    rb.top = verts_[v.next].pt;
    rb.local_min = lm;
    edges_.push_back(rb);
    set_dx(right);

    // Sorts the pair by direction. A horizontal pointing right belongs on the right and one
    // pointing left on the left. Otherwise the larger dx is on the left: 0.5 moves 5 units left
    // over a climb of 10, -0.5 moves 5 units right.
    if (is_horizontal(left)) {
      if (edges_[left].dx == kHorzRight) std::swap(left, right);
    } else if (is_horizontal(right)) {
      if (edges_[right].dx == kHorzLeft) std::swap(left, right);
    } else if (edges_[left].dx < edges_[right].dx) {
      std::swap(left, right);
    }

    edges_[left].is_left_bound = true;
    // The edge has to be in the list first, because the winding count is read from its left
    // neighbour.
    insert_left_edge(left);
    set_wind_count(left);
    const bool contributing = is_contributing(left);

    edges_[right].is_left_bound = false;
    // Both edges enclose the same region just above the minimum, so they share one count.
    edges_[right].wind_cnt = edges_[left].wind_cnt;
    insert_right_edge(left, right);
    if (contributing) {
      add_local_min_poly(left, right, edges_[left].bot, true);
      if (!is_horizontal(left)) check_join_left(left, edges_[left].bot);
    }

    // The right edge was linked next to the left one even if older edges start between them. Each
    // step past such an edge counts as a crossing at the minimum, which keeps windings and output
    // correct.
    while (edges_[right].next_ael != kNone && valid_ael_order(edges_[right].next_ael, right)) {
      const int next = edges_[right].next_ael;
      intersect_edges(right, next, edges_[right].bot);
      swap_positions_in_ael(right, next);
    }

    // A horizontal adds no scan line since it ends on the current one. It waits on the stack until
    // all minima of this line are in the list.
    if (is_horizontal(right)) {
      horizontals_.push_back(right);
    } else {
      check_join_right(right, edges_[right].bot);
      insert_scanline(edges_[right].top.y);
    }
    if (is_horizontal(left)) {
      horizontals_.push_back(left);
    } else {
      insert_scanline(edges_[left].top.y);
    }
  }
}

// Expects e1 on the left of e2 below pt. Only windings and output change here, and the caller
// swaps the list positions right afterwards.
void Sweep::intersect_edges(int e1, int e2, const Point64& pt) {
  // Joined edges have no output record. Without the split they would be treated as cold and the
  // crossing would lose their part of the boundary.
  if (is_joined(e1)) split(e1, pt);
  if (is_joined(e2)) split(e2, pt);
  Edge& a = edges_[e1];
  Edge& b = edges_[e2];
  // Each edge moves across the other, so its count changes by the other's wind_dx. Two edges with
  // wind_dx +1 and counts 1 and 2 leave with 2 and 1. A count that would reach 0 flips sign
  // instead, so 1 with a -1 neighbour becomes -1.
  if (a.wind_cnt + b.wind_dx == 0) {
    a.wind_cnt = -a.wind_cnt;
  } else {
    a.wind_cnt += b.wind_dx;
  }
  if (b.wind_cnt - a.wind_dx == 0) {
    b.wind_cnt = -b.wind_cnt;
  } else {
    b.wind_cnt -= a.wind_dx;
  }
  // Negating the counts for a negative fill lets both fills share the tests below, with 1 meaning
  // "on the boundary".
  const int w1 = fill_ == FillSign::Positive ? a.wind_cnt : -a.wind_cnt;
  const int w2 = fill_ == FillSign::Positive ? b.wind_cnt : -b.wind_cnt;
  const bool w1_in_01 = w1 == 0 || w1 == 1;
  const bool w2_in_01 = w2 == 0 || w2 == 1;
  if ((!is_hot(e1) && !w1_in_01) || (!is_hot(e2) && !w2_in_01)) return;

  if (is_hot(e1) && is_hot(e2)) {
    if (!w1_in_01 || !w2_in_01) {
      // At least one edge leaves the boundary here, so the paths they carry meet and end at this
      // point.
      add_local_max_poly(e1, e2, pt);
    } else if (is_front(e1) || edges_[e1].outrec == edges_[e2].outrec) {
      // Also splits polygons that only touch at a vertex.
      add_local_max_poly(e1, e2, pt);
      add_local_min_poly(e1, e2, pt, false);
    } else {
      // Both stay on the boundary. Each path takes the point and then continues along the other
      // edge.
      add_out_pt(e1, pt);
      add_out_pt(e2, pt);
      swap_outrecs(e1, e2);
    }
  } else if (is_hot(e1)) {
    // The boundary turns from one edge to the other: the path takes the corner point, the cold
    // edge takes over the record and the hot one goes cold.
    add_out_pt(e1, pt);
    swap_outrecs(e1, e2);
  } else if (is_hot(e2)) {
    add_out_pt(e2, pt);
    swap_outrecs(e1, e2);
  } else if (w1 == 1 && w2 == 1) {
    // Both edges reach the boundary at once, so a new filled region opens above the crossing.
    add_local_min_poly(e1, e2, pt, false);
  }
}

void Sweep::do_intersections(int64_t top_y) {
  if (build_intersect_list(top_y)) {
    process_intersect_list();
    nodes_.clear();
  }
}

// Finds the crossings inside the scan beam with a stable merge sort of the edges by their x at
// the beam's top, so that every crossing is between edges adjacent at the time it is met.
bool Sweep::build_intersect_list(int64_t top_y) {
  if (actives_ == kNone || edges_[actives_].next_ael == kNone) return false;
  sel_ = actives_;
  for (int e = actives_; e != kNone; e = edges_[e].next_ael) {
    Edge& a = edges_[e];
    // Sorting works on a copy of the links, as the active list must keep its order from the bottom
    // of the beam until the crossings are processed. At first every edge is a run of its own.
    a.prev_sel = a.prev_ael;
    a.next_sel = a.next_ael;
    a.jump = a.next_sel;
    // A joined edge copies the x of its partner, which this loop has just set. Equal x values give
    // no crossing, so rounding cannot pull the pair apart.
    a.curr_x = a.join_with == JoinWith::Left ? edges_[a.prev_ael].curr_x : top_x(e, top_y);
  }

  int left = sel_;
  // Each pass merges neighbouring runs two by two until one run is left, that is, until the head
  // has no jump.
  while (left != kNone && edges_[left].jump != kNone) {
    int prev_base = kNone;
    while (left != kNone && edges_[left].jump != kNone) {
      int curr_base = left;
      int right = edges_[left].jump;
      int l_end = right;
      const int r_end = edges_[right].jump;
      edges_[left].jump = r_end;
      while (left != l_end && right != r_end) {
        // The strict comparison means edges meeting exactly at the top of the beam do not count as
        // crossed.
        if (edges_[right].curr_x < edges_[left].curr_x) {
          // The right edge passes everything from its predecessor back to left, one crossing each.
          // With runs {10, 20} and {5}, edge 5 crosses 20 first and then 10.
          int tmp = edges_[right].prev_sel;
          for (;;) {
            add_intersect_node(tmp, right, top_y);
            if (tmp == left) break;
            tmp = edges_[tmp].prev_sel;
          }
          tmp = right;
          // take `right` out of the list ...
          right = edges_[tmp].next_sel;
          if (right != kNone) edges_[right].prev_sel = edges_[tmp].prev_sel;
          edges_[edges_[tmp].prev_sel].next_sel = right;
          // The moved edge was the head of the right run, so the left run now ends where the rest
          // of the right run begins.
          l_end = right;
          // ... and put it in front of `left`
          edges_[tmp].prev_sel = edges_[left].prev_sel;
          if (edges_[tmp].prev_sel != kNone) edges_[edges_[tmp].prev_sel].next_sel = tmp;
          edges_[tmp].next_sel = left;
          edges_[left].prev_sel = tmp;
          // The moved edge became the head of the merged run, so it takes over the jump, and
          // whatever pointed to the old head must point to it.
          if (left == curr_base) {
            curr_base = tmp;
            edges_[curr_base].jump = r_end;
            if (prev_base == kNone) {
              sel_ = curr_base;
            } else {
              edges_[prev_base].jump = curr_base;
            }
          }
        } else {
          left = edges_[left].next_sel;
        }
      }
      prev_base = curr_base;
      left = r_end;
    }
    left = sel_;
  }
  return !nodes_.empty();
}

void Sweep::add_intersect_node(int e1, int e2, int64_t top_y) {
  const Edge& a = edges_[e1];
  const Edge& b = edges_[e2];
  Point64 ip;
  if (!segment_intersect_pt(a.bot, a.top, b.bot, b.top, ip)) ip = {a.curr_x, top_y};  // parallel
  if (ip.y > bot_y_ || ip.y < top_y) {
    // Rounding put the point outside the beam: bring it back onto a nearly horizontal edge, or
    // onto the beam's edge.
    const double abs_dx1 = std::fabs(a.dx);
    const double abs_dx2 = std::fabs(b.dx);
    if (abs_dx1 > 100 && abs_dx2 > 100) {
      ip = abs_dx1 > abs_dx2 ? closest_on_segment(ip, a.bot, a.top)
                             : closest_on_segment(ip, b.bot, b.top);
    } else if (abs_dx1 > 100) {
      ip = closest_on_segment(ip, a.bot, a.top);
    } else if (abs_dx2 > 100) {
      ip = closest_on_segment(ip, b.bot, b.top);
    } else {
      // The steeper edge gives x, because the same shift in y moves its x the least.
      ip.y = ip.y < top_y ? top_y : bot_y_;
      ip.x = abs_dx1 < abs_dx2 ? top_x(e1, ip.y) : top_x(e2, ip.y);
    }
  }
  nodes_.push_back(IntersectNode{ip, e1, e2});
}

void Sweep::process_intersect_list() {
  // Bottom up, and left to right along one scan line.
  std::stable_sort(nodes_.begin(), nodes_.end(),
                   [](const IntersectNode& a, const IntersectNode& b) {
                     return a.pt.y == b.pt.y ? a.pt.x < b.pt.x : a.pt.y > b.pt.y;
                   });
  const auto adjacent = [this](const IntersectNode& n) {
    return edges_[n.e1].next_ael == n.e2 || edges_[n.e1].prev_ael == n.e2;
  };
  // Rounding can sort a crossing ahead of the one that makes its edges neighbours. The next
  // crossing that is possible now is pulled forward, and if there is none the sweep fails.
  for (size_t i = 0; i < nodes_.size(); ++i) {
    if (!adjacent(nodes_[i])) {
      size_t j = i + 1;
      while (j < nodes_.size() && !adjacent(nodes_[j])) ++j;
      if (j == nodes_.size()) {
        ok_ = false;
        return;
      }
      std::swap(nodes_[i], nodes_[j]);
    }
    const IntersectNode node = nodes_[i];
    // This must come before the swap: splitting a joined edge looks up its partner through the
    // neighbour links as they were below the crossing.
    intersect_edges(node.e1, node.e2, node.pt);
    swap_positions_in_ael(node.e1, node.e2);
    edges_[node.e1].curr_x = node.pt.x;
    edges_[node.e2].curr_x = node.pt.x;
    // After the swap e2 is on the left and e1 on the right, so each is tested against its new
    // outer neighbour.
    check_join_left(node.e2, node.pt, true);
    check_join_right(node.e1, node.pt, true);
  }
}

void Sweep::do_top_of_scanbeam(int64_t y) {
  int e = actives_;
  while (e != kNone) {
    if (edges_[e].top.y == y) {
      edges_[e].curr_x = edges_[e].top.x;
      if (is_maxima(e)) {
        // Both edges of the pair leave the list, so the walk goes on from the edge returned
        // instead of from e's links.
        e = do_maxima(e);
        continue;
      }
      // an intermediate vertex of the bound
      if (is_hot(e)) add_out_pt(e, edges_[e].top);
      // The old top must have been output by now, as this call overwrites it with the end of the
      // next edge.
      update_edge_into_ael(e);
      if (is_horizontal(e)) horizontals_.push_back(e);
    } else {
      // Edges that pass through the line need their x here for the horizontals and for the order
      // of new minima.
      edges_[e].curr_x = top_x(e, y);
    }
    e = edges_[e].next_ael;
  }
}

int Sweep::do_maxima(int e) {
  const int prev_e = edges_[e].prev_ael;
  int next_e = edges_[e].next_ael;
  const int pair = maxima_pair(e);
  if (pair == kNone) return next_e;  // the pair is a horizontal, handled there
  if (is_joined(e)) split(e, edges_[e].top);
  if (is_joined(pair)) split(pair, edges_[pair].top);
  // Edges still standing between the pair pass through the maximum point. Crossing them one by one
  // makes the pair adjacent with correct windings.
  while (next_e != pair) {
    intersect_edges(e, next_e, edges_[e].top);
    swap_positions_in_ael(e, next_e);
    next_e = edges_[e].next_ael;
  }
  if (is_hot(e)) add_local_max_poly(e, pair, edges_[e].top);
  delete_from_ael(e);
  delete_from_ael(pair);
  // The left neighbour was saved before the removal, and what follows it now is the next edge to
  // visit. Without one it is the new head.
  return prev_e != kNone ? edges_[prev_e].next_ael : actives_;
}

// Moves an edge on to the next segment of its bound. It must not be called at a maximum, where the
// bound has no next segment upwards.
void Sweep::update_edge_into_ael(int e) {
  Edge& a = edges_[e];
  a.bot = a.top;
  a.vertex_top = next_vertex(e);
  a.top = verts_[a.vertex_top].pt;
  a.curr_x = a.bot.x;
  set_dx(e);
  // The join held for the old segment only, so the pair parts at the point where the edge changes
  // direction.
  if (is_joined(e)) split(e, edges_[e].bot);
  // A horizontal needs no scan line and cannot be joined. The caller either stacks it or is
  // already walking along it.
  if (is_horizontal(e)) {
    trim_horz(e);
    return;
  }
  insert_scanline(edges_[e].top.y);
  check_join_left(e, edges_[e].bot);
  check_join_right(e, edges_[e].bot, true);
}

// Merges consecutive horizontal path edges into one.
void Sweep::trim_horz(int e) {
  bool trimmed = false;
  Point64 pt = verts_[next_vertex(e)].pt;
  while (pt.y == edges_[e].top.y) {
    edges_[e].vertex_top = next_vertex(e);
    edges_[e].top = pt;
    trimmed = true;
    // Going further would move vertex_top off the maximum vertex, and the pair could no longer be
    // recognised.
    if (is_maxima(e)) break;
    pt = verts_[next_vertex(e)].pt;
  }
  // The merged run may point the other way: (0,0) to (10,0) and back to (-5,0) ends up as a
  // horizontal to the left.
  if (trimmed) set_dx(e);
}

bool Sweep::reset_horz_direction(int horz, int max_vertex, int64_t& left, int64_t& right) const {
  const Edge& h = edges_[horz];
  // A merged run can return to its start and have no width. It then heads for the side where its
  // maxima pair stands: right if the pair is found there, otherwise left.
  if (h.bot.x == h.top.x) {
    left = h.curr_x;
    right = h.curr_x;
    int e = h.next_ael;
    while (e != kNone && edges_[e].vertex_top != max_vertex) e = edges_[e].next_ael;
    return e != kNone;
  }
  if (h.curr_x < h.top.x) {
    left = h.curr_x;
    right = h.top.x;
    return true;
  }
  left = h.top.x;
  right = h.curr_x;
  return false;
}

// A horizontal edge crosses the edges along its scan line, then either ends at its maxima
// pair or goes on into the next edge of its bound.
void Sweep::do_horizontal(int horz) {
  const int64_t y = edges_[horz].bot.y;
  const int vertex_max = curr_y_maxima_vertex(horz);
  int64_t left = 0;
  int64_t right = 0;
  bool left_to_right = reset_horz_direction(horz, vertex_max, left, right);
  if (is_hot(horz)) add_out_pt(horz, Point64{edges_[horz].curr_x, y});

  for (;;) {
    int e = left_to_right ? edges_[horz].next_ael : edges_[horz].prev_ael;
    while (e != kNone) {
      // vertex_max is kNone when the bound goes on upwards, which matches no edge, so this branch
      // is taken only for a real maximum.
      if (edges_[e].vertex_top == vertex_max) {
        if (is_hot(horz) && is_joined(e)) split(e, edges_[e].top);
        if (is_hot(horz)) {
          // Horizontals left in the run before the maximum still owe their corner points to the
          // path.
          while (edges_[horz].vertex_top != vertex_max) {
            add_out_pt(horz, edges_[horz].top);
            update_edge_into_ael(horz);
          }
          // The edge on the left is passed first, which depends on the side from which the pair
          // was reached.
          if (left_to_right) {
            add_local_max_poly(horz, e, edges_[horz].top);
          } else {
            add_local_max_poly(e, horz, edges_[horz].top);
          }
        }
        delete_from_ael(e);
        delete_from_ael(horz);
        return;
      }
      // A maximum goes on to its pair; otherwise stop at the end of the horizontal.
      if (vertex_max != edges_[horz].vertex_top) {
        if ((left_to_right && edges_[e].curr_x > right) ||
            (!left_to_right && edges_[e].curr_x < left))
          break;
        // An edge standing exactly at the horizontal's end is crossed only if the bound's next
        // segment goes past it. Going right, an edge that is at or beyond pt.x at that height
        // stays on the right, so the walk stops.
        if (edges_[e].curr_x == edges_[horz].top.x && !is_horizontal(e)) {
          const Point64 pt = verts_[next_vertex(horz)].pt;
          if ((left_to_right && top_x(e, pt.y) >= pt.x) ||
              (!left_to_right && top_x(e, pt.y) <= pt.x))
            break;
        }
      }
      const Point64 pt{edges_[e].curr_x, edges_[horz].bot.y};
      // The left edge always comes first in the call. After the swap e lies behind the horizontal,
      // so only its outer neighbour is tested for a join.
      if (left_to_right) {
        intersect_edges(horz, e, pt);
        swap_positions_in_ael(horz, e);
        check_join_left(e, pt);
        edges_[horz].curr_x = edges_[e].curr_x;
        e = edges_[horz].next_ael;
      } else {
        intersect_edges(e, horz, pt);
        swap_positions_in_ael(e, horz);
        check_join_right(e, pt);
        edges_[horz].curr_x = edges_[e].curr_x;
        e = edges_[horz].prev_ael;
      }
    }
    // Different heights mean the next segment climbs, and the horizontal part of the bound is
    // finished.
    if (verts_[next_vertex(horz)].pt.y != edges_[horz].top.y) break;
    // more horizontals in this bound
    if (is_hot(horz)) add_out_pt(horz, edges_[horz].top);
    update_edge_into_ael(horz);
    left_to_right = reset_horz_direction(horz, vertex_max, left, right);
  }
  if (is_hot(horz)) add_out_pt(horz, edges_[horz].top);
  update_edge_into_ael(horz);  // the end of an intermediate horizontal
}

int Sweep::new_outpt(const Point64& pt) {
  const int op = static_cast<int>(outpts_.size());
  outpts_.push_back(OutPt{pt, op, op});
  return op;
}

int Sweep::new_outrec() {
  outrecs_.emplace_back();
  return static_cast<int>(outrecs_.size()) - 1;
}

// Adds a point at the end of the path that this edge extends. A point equal to the one already
// there is not stored again, and the existing index is returned.
int Sweep::add_out_pt(int e, const Point64& pt) {
  const int rec = edges_[e].outrec;
  const bool to_front = is_front(e);
  const int front = outrecs_[rec].pts;
  const int back = outpts_[front].next;
  if (to_front) {
    if (pt == outpts_[front].pt) return front;
  } else if (pt == outpts_[back].pt) {
    return back;
  }
  // The new point goes between the front and the back of the ring. It becomes the new front only
  // if pts is moved to it; otherwise it is the new back simply by following pts.
  const int op = new_outpt(pt);
  outpts_[back].prev = op;
  outpts_[op].prev = front;
  outpts_[op].next = back;
  outpts_[front].next = op;
  if (to_front) outrecs_[rec].pts = op;
  return op;
}

// is_new is true when the edges keep their places and false at a crossing, after which the caller
// swaps them, so e2 ends up on the left.
void Sweep::add_local_min_poly(int e1, int e2, const Point64& pt, bool is_new) {
  const int rec = new_outrec();
  edges_[e1].outrec = rec;
  edges_[e2].outrec = rec;
  // The front edge is the one output points are added to at the list's front; which of the
  // two it is fixes the orientation (outer paths one way, holes the other).
  bool e1_front = is_new;
  const int prev_hot = prev_hot_edge(e1);
  // If the nearest hot edge to the left is a front edge, the new path starts inside an open one
  // and takes the opposite orientation: with is_new true, e2 becomes the front edge. Next to a
  // back edge e1 does, as it does with no hot edge on the left.
  if (prev_hot != kNone) {
    const bool ascending = prev_hot == outrecs_[edges_[prev_hot].outrec].front;
    e1_front = ascending != is_new;
  }
  outrecs_[rec].front = e1_front ? e1 : e2;
  outrecs_[rec].back = e1_front ? e2 : e1;
  outrecs_[rec].pts = new_outpt(pt);
}

void Sweep::add_local_max_poly(int e1, int e2, const Point64& pt) {
  if (is_joined(e1)) split(e1, pt);
  if (is_joined(e2)) split(e2, pt);
  if (is_front(e1) == is_front(e2)) {
    ok_ = false;  // inconsistent sides: Clipper2 reports failure here too
    return;
  }
  const int op = add_out_pt(e1, pt);
  // Edges of one record close its ring here and both go cold. Edges of two records merge them, and
  // the lower index survives.
  if (edges_[e1].outrec == edges_[e2].outrec) {
    outrecs_[edges_[e1].outrec].pts = op;
    uncouple_outrec(e1);
  } else if (edges_[e1].outrec < edges_[e2].outrec) {
    join_outrec_paths(e1, e2);
  } else {
    join_outrec_paths(e2, e1);
  }
}

// Appends e2's output path to e1's and empties e2's record.
void Sweep::join_outrec_paths(int e1, int e2) {
  const int r1 = edges_[e1].outrec;
  const int r2 = edges_[e2].outrec;
  const int p1_st = outrecs_[r1].pts;
  const int p2_st = outrecs_[r2].pts;
  const int p1_end = outpts_[p1_st].next;
  const int p2_end = outpts_[p2_st].next;
  // When e1 is the front edge, the other path is attached at the front of this one, and the front
  // edge of that path now extends the combined one. The other branch does the same at the back.
  if (is_front(e1)) {
    outpts_[p2_end].prev = p1_st;
    outpts_[p1_st].next = p2_end;
    outpts_[p2_st].next = p1_end;
    outpts_[p1_end].prev = p2_st;
    outrecs_[r1].pts = p2_st;
    outrecs_[r1].front = outrecs_[r2].front;
    if (outrecs_[r1].front != kNone) edges_[outrecs_[r1].front].outrec = r1;
  } else {
    outpts_[p1_end].prev = p2_st;
    outpts_[p2_st].next = p1_end;
    outpts_[p1_st].next = p2_end;
    outpts_[p2_end].prev = p1_st;
    outrecs_[r1].back = outrecs_[r2].back;
    if (outrecs_[r1].back != kNone) edges_[outrecs_[r1].back].outrec = r1;
  }
  // The emptied record keeps its place so that indices stay valid, and the final loop skips it.
  outrecs_[r2] = OutRec{};
  edges_[e1].outrec = kNone;
  edges_[e2].outrec = kNone;
}

void Sweep::swap_outrecs(int e1, int e2) {
  const int r1 = edges_[e1].outrec;
  const int r2 = edges_[e2].outrec;
  // Both edges feed the same record, so only their roles as front and back change.
  if (r1 == r2) {
    std::swap(outrecs_[r1].front, outrecs_[r1].back);
    return;
  }
  if (r1 != kNone) {
    if (e1 == outrecs_[r1].front) {
      outrecs_[r1].front = e2;
    } else {
      outrecs_[r1].back = e2;
    }
  }
  if (r2 != kNone) {
    if (e2 == outrecs_[r2].front) {
      outrecs_[r2].front = e1;
    } else {
      outrecs_[r2].back = e1;
    }
  }
  edges_[e1].outrec = r2;
  edges_[e2].outrec = r1;
}

// Marks a path as complete. Its points stay in the record, but no edge can extend it any more.
void Sweep::uncouple_outrec(int e) {
  const int rec = edges_[e].outrec;
  if (rec == kNone) return;
  edges_[outrecs_[rec].front].outrec = kNone;
  edges_[outrecs_[rec].back].outrec = kNone;
  outrecs_[rec].front = kNone;
  outrecs_[rec].back = kNone;
}

void Sweep::check_join_left(int e, const Point64& pt, bool check_curr_x) {
  const int prev = edges_[e].prev_ael;
  // Joining leaves both edges without a record, so these tests also stop a joined edge from being
  // joined again.
  if (prev == kNone || !is_hot(e) || !is_hot(prev) || is_horizontal(e) || is_horizontal(prev))
    return;
  const Edge& a = edges_[e];
  const Edge& p = edges_[prev];
  // Skips edges that are nearly finished and began below pt. With top.y 0, bot.y 10 and pt.y 1,
  // the remaining overlap is under 2 units.
  if ((pt.y < a.top.y + 2 || pt.y < p.top.y + 2) && (a.bot.y > pt.y || p.bot.y > pt.y))
    return;  // trivial
  if (check_curr_x) {
    // After rounding curr_x may be off, so the point only has to lie within half a unit of the
    // neighbour's line (0.5 squared is 0.25).
    if (perpendicular_dist_sqrd(pt, p.bot, p.top) > 0.25) return;
  } else if (a.curr_x != p.curr_x) {
    return;
  }
  if (!collinear(a.top, pt, p.top)) return;
  if (a.outrec == p.outrec) {
    add_local_max_poly(prev, e, pt);
  } else if (a.outrec < p.outrec) {
    join_outrec_paths(e, prev);
  } else {
    join_outrec_paths(prev, e);
  }
  // The flags are set last because add_local_max_poly splits any edge already marked as joined.
  edges_[prev].join_with = JoinWith::Right;
  edges_[e].join_with = JoinWith::Left;
}

// The mirror image of check_join_left for the right neighbour, with a wider distance limit of
// about 0.59 units (0.35 squared units).
void Sweep::check_join_right(int e, const Point64& pt, bool check_curr_x) {
  const int next = edges_[e].next_ael;
  if (next == kNone || !is_hot(e) || !is_hot(next) || is_horizontal(e) || is_horizontal(next))
    return;
  const Edge& a = edges_[e];
  const Edge& n = edges_[next];
  if ((pt.y < a.top.y + 2 || pt.y < n.top.y + 2) && (a.bot.y > pt.y || n.bot.y > pt.y))
    return;  // trivial
  if (check_curr_x) {
    if (perpendicular_dist_sqrd(pt, n.bot, n.top) > 0.35) return;
  } else if (a.curr_x != n.curr_x) {
    return;
  }
  if (!collinear(a.top, pt, n.top)) return;
  if (a.outrec == n.outrec) {
    add_local_max_poly(e, next, pt);
  } else if (a.outrec < n.outrec) {
    join_outrec_paths(e, next);
  } else {
    join_outrec_paths(next, e);
  }
  edges_[e].join_with = JoinWith::Right;
  edges_[next].join_with = JoinWith::Left;
}

// Joined edges part: they start a new output path of their own.
void Sweep::split(int e, const Point64& pt) {
  if (edges_[e].join_with == JoinWith::Right) {
    const int next = edges_[e].next_ael;
    edges_[e].join_with = JoinWith::None;
    edges_[next].join_with = JoinWith::None;
    add_local_min_poly(e, next, pt, true);
  } else {
    const int prev = edges_[e].prev_ael;
    edges_[e].join_with = JoinWith::None;
    edges_[prev].join_with = JoinWith::None;
    add_local_min_poly(prev, e, pt, true);
  }
}

bool Sweep::very_small_triangle(int op) const {
  const OutPt& o = outpts_[op];
  // The first test holds for a ring of three points, and any two of them being close makes the
  // triangle negligible.
  return outpts_[o.next].next == o.prev &&
         (pts_really_close(outpts_[o.prev].pt, outpts_[o.next].pt) ||
          pts_really_close(o.pt, outpts_[o.next].pt) || pts_really_close(o.pt, outpts_[o.prev].pt));
}

// Rejects a missing ring, a single point, two points (next equals prev) and a tiny triangle. The
// first tests must come first because the last one indexes with op.
bool Sweep::valid_closed_path(int op) const {
  return op != kNone && outpts_[op].next != op && outpts_[op].next != outpts_[op].prev &&
         !very_small_triangle(op);
}

// Only unlinks the point; its slot stays in the vector. If the record's pts is this point, the
// caller has to move pts first.
int Sweep::dispose_outpt(int op) {
  const int next = outpts_[op].next;
  const int prev = outpts_[op].prev;
  outpts_[prev].next = next;
  outpts_[next].prev = prev;
  return next;
}

double Sweep::outpt_area(int op) const {
  double sum = 0.0;
  int o = op;
  do {
    const Point64& p = outpts_[outpts_[o].prev].pt;
    const Point64& c = outpts_[o].pt;
    sum += static_cast<double>(p.y + c.y) * static_cast<double>(p.x - c.x);
    o = outpts_[o].next;
  } while (o != op);
  return sum * 0.5;
}

void Sweep::clean_collinear(int rec) {
  if (!valid_closed_path(outrecs_[rec].pts)) {
    outrecs_[rec].pts = kNone;
    return;
  }
  int start = outrecs_[rec].pts;
  int op = start;
  for (;;) {
    if (collinear(outpts_[outpts_[op].prev].pt, outpts_[op].pt, outpts_[outpts_[op].next].pt)) {
      if (op == outrecs_[rec].pts) outrecs_[rec].pts = outpts_[op].prev;
      op = dispose_outpt(op);
      if (!valid_closed_path(op)) {
        outrecs_[rec].pts = kNone;
        return;
      }
      // Removing a point changes the angles at its neighbours, so a full lap is started again. The
      // loop ends after one lap without a removal.
      start = op;
      continue;
    }
    op = outpts_[op].next;
    if (op == start) break;
  }
  fix_self_intersects(rec);
}

// Removes the tiny loops that rounding can leave where an edge crosses the edge after next.
void Sweep::fix_self_intersects(int rec) {
  // The point two steps ahead. When it equals the previous point, the ring has only three points
  // left.
  const auto nn = [this](int op) { return outpts_[outpts_[op].next].next; };
  int op = outrecs_[rec].pts;
  if (outpts_[op].prev == nn(op)) return;  // a triangle cannot cross itself
  for (;;) {
    if (outpts_[op].prev == nn(op)) break;
    if (segments_cross(outpts_[outpts_[op].prev].pt, outpts_[op].pt, outpts_[outpts_[op].next].pt,
                       outpts_[nn(op)].pt)) {
      if (op == outrecs_[rec].pts || outpts_[op].next == outrecs_[rec].pts) {
        outrecs_[rec].pts = outpts_[outrecs_[rec].pts].prev;
      }
      split_op(rec, op);
      if (outrecs_[rec].pts == kNone) break;
      // The cut replaced part of the ring, so op may no longer belong to it, and the search
      // restarts from the record's own point.
      op = outrecs_[rec].pts;
      if (outpts_[op].prev == nn(op)) break;
      continue;
    }
    op = outpts_[op].next;
    if (op == outrecs_[rec].pts) break;
  }
}

void Sweep::split_op(int rec, int split) {
  // The segment from prev_op to split crosses the one from split_next to next_next, so split and
  // split_next form the loop to cut off.
  const int prev_op = outpts_[split].prev;
  const int split_next = outpts_[split].next;
  const int next_next = outpts_[split_next].next;
  // prev_op stays in the ring after the cut, while split and split_next do not.
  outrecs_[rec].pts = prev_op;
  Point64 ip;
  segment_intersect_pt(outpts_[prev_op].pt, outpts_[split].pt, outpts_[split_next].pt,
                       outpts_[next_next].pt, ip);
  const double area1 = outpt_area(prev_op);
  const double abs_area1 = std::fabs(area1);
  // The area of the whole ring before the cut. Below 2 square units the path is dropped
  // altogether, and the caller sees that by pts being kNone.
  if (abs_area1 < 2) {
    outrecs_[rec].pts = kNone;
    return;
  }
  // The triangle survives if area2 exceeds 1 in size and either has the ring's sign or outweighs
  // the ring. With area1 = 50, an area2 of 8 is kept and one of -8 is dropped.
  const double area2 = triangle_area(ip, outpts_[split].pt, outpts_[split_next].pt);
  const double abs_area2 = std::fabs(area2);

  // unlink split and split.next, putting the crossing point in their place
  if (ip == outpts_[prev_op].pt || ip == outpts_[next_next].pt) {
    outpts_[next_next].prev = prev_op;
    outpts_[prev_op].next = next_next;
  } else {
    const int mid = new_outpt(ip);
    outpts_[mid].prev = prev_op;
    outpts_[mid].next = next_next;
    outpts_[next_next].prev = mid;
    outpts_[prev_op].next = mid;
  }
  // The cut-off triangle becomes a path of its own only when it is a real part of the region.
  if (!(abs_area2 > 1) || (!(abs_area2 > abs_area1) && ((area2 > 0) != (area1 > 0)))) return;
  // split still links to split_next, so adding ip closes the ring ip, split, split_next. The new
  // record is cleaned later by the loop over all records.
  const int new_rec = new_outrec();
  const int op = new_outpt(ip);
  outpts_[op].prev = split_next;
  outpts_[op].next = split;
  outrecs_[static_cast<size_t>(new_rec)].pts = op;
  outpts_[split].prev = op;
  outpts_[split_next].next = op;
}

bool Sweep::build_path(int op, bool reverse, Path64& path) const {
  if (op == kNone || outpts_[op].next == op || outpts_[op].next == outpts_[op].prev) return false;
  path.clear();
  int cur = 0;
  // Reversed output starts at the front and walks along prev; normal output starts at the back and
  // walks along next.
  if (reverse) {
    cur = outpts_[op].prev;
  } else {
    op = outpts_[op].next;
    cur = outpts_[op].next;
  }
  Point64 last = outpts_[op].pt;
  path.push_back(last);
  while (cur != op) {
    // Consecutive equal points are written once.
    if (outpts_[cur].pt != last) {
      last = outpts_[cur].pt;
      path.push_back(last);
    }
    cur = reverse ? outpts_[cur].prev : outpts_[cur].next;
  }
  // The walk ends with cur back at its start, so cur can stand for the ring in this last size
  // test.
  return !(path.size() == 3 && very_small_triangle(cur));
}

Paths64 Sweep::run(bool reverse_output) {
  // Lowest first (largest y), then left to right.
  std::stable_sort(minima_.begin(), minima_.end(), [this](int a, int b) {
    const Point64& pa = verts_[a].pt;
    const Point64& pb = verts_[b].pt;
    return pa.y != pb.y ? pa.y > pb.y : pa.x < pb.x;
  });
  // The minima provide the first scan lines. The tops of edges are added as the edges enter the
  // list.
  for (int v : minima_) insert_scanline(verts_[v].pt.y);

  int64_t y = 0;
  if (!pop_scanline(y)) return {};
  while (ok_) {
    // New edges must be in the list before horizontals cross them, and horizontals must be done
    // before the beam above is searched, because its crossings are found from the order of the
    // list.
    insert_local_minima(y);
    while (ok_ && !horizontals_.empty()) {
      const int e = horizontals_.back();
      horizontals_.pop_back();
      do_horizontal(e);
    }
    // Has to be saved before the next pop overwrites y, since crossings are confined to the beam
    // between the two values.
    bot_y_ = y;
    if (!pop_scanline(y)) break;
    do_intersections(y);
    do_top_of_scanbeam(y);
    // Horizontals that begin at the tops just processed are finished before the minima on the same
    // line are inserted.
    while (ok_ && !horizontals_.empty()) {
      const int e = horizontals_.back();
      horizontals_.pop_back();
      do_horizontal(e);
    }
  }
  // A failed sweep leaves open rings behind, so nothing is returned instead of a partial result.
  if (!ok_) return {};

  Paths64 out;
  // clean_collinear can add records (split-off loops), so the size is read every time
  for (size_t i = 0; i < outrecs_.size(); ++i) {
    if (outrecs_[i].pts == kNone) continue;
    clean_collinear(static_cast<int>(i));
    Path64 path;
    if (build_path(outrecs_[i].pts, reverse_output, path)) out.push_back(std::move(path));
  }
  return out;
}

}  // namespace

// Every call builds its own sweep, so calls share no state. An empty result can mean empty input,
// nothing filled or a failed sweep, and reverse_output affects only the order of the points.
Paths64 union_paths(const Paths64& paths, FillSign fill, bool reverse_output) {
  Sweep sweep(fill);
  for (const Path64& p : paths) sweep.add_path(p);
  return sweep.run(reverse_output);
}

}  // namespace vorn_ocr_core::offset
