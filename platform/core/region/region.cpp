// Banded regions. Every operation walks bands and spans in order, so the set
// algebra is linear in the number of spans and never touches single pixels.
#include "region/region.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <type_traits>

namespace qx::region {

namespace {

constexpr int64_t kMin = std::numeric_limits<int32_t>::min();
constexpr int64_t kMax = std::numeric_limits<int32_t>::max();

int32_t clamp32(int64_t v) { return static_cast<int32_t>(std::clamp(v, kMin, kMax)); }

// Ceiling of n / d for d > 0, n of either sign.
int64_t ceil_div(int64_t n, int64_t d) {
    const int64_t q = n / d;
    return (n % d != 0 && n > 0) ? q + 1 : q;
}

// Unsigned 128-bit products for the ellipse test, which needs A^2 B^2 with
// A and B up to 2^32 (no native 128-bit type on every target).
struct U128 {
    uint64_t hi;
    uint64_t lo;
    friend bool operator<=(const U128& a, const U128& b) { return a.hi < b.hi || (a.hi == b.hi && a.lo <= b.lo); }
};

U128 mul64(uint64_t a, uint64_t b) {
    const uint64_t a0 = a & 0xFFFFFFFFu, a1 = a >> 32, b0 = b & 0xFFFFFFFFu, b1 = b >> 32;
    const uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
    const uint64_t mid = (p00 >> 32) + (p01 & 0xFFFFFFFFu) + (p10 & 0xFFFFFFFFu);
    return {p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32), (mid << 32) | (p00 & 0xFFFFFFFFu)};
}

// Appends [x0, x1) to sorted spans, merging a touching or overlapping tail.
template <class Spans>
void push_span(Spans& out, int32_t x0, int32_t x1) {
    if (x0 >= x1) return;
    if (!out.empty() && x0 <= out.back().x1) {
        out.back().x1 = std::max(out.back().x1, x1);
        return;
    }
    out.push_back({x0, x1});
}

// One band's spans combined with another's under a boolean operation.
template <class Op>
void combine_spans(std::span<const Span> a, std::span<const Span> b, Op op, std::vector<Span>& out) {
    out.clear();
    size_t i = 0, j = 0;
    bool in_a = false, in_b = false, inside = false;
    int32_t start = 0;
    constexpr int64_t kEnd = std::numeric_limits<int64_t>::max();
    for (;;) {
        const int64_t next_a = i < a.size() ? (in_a ? a[i].x1 : a[i].x0) : kEnd;
        const int64_t next_b = j < b.size() ? (in_b ? b[j].x1 : b[j].x0) : kEnd;
        const int64_t x = std::min(next_a, next_b);
        if (x == kEnd) break;
        if (next_a == x) {
            if (in_a) ++i;
            in_a = !in_a;
        }
        if (next_b == x) {
            if (in_b) ++j;
            in_b = !in_b;
        }
        const bool now = op(in_a, in_b);
        if (now != inside) {
            if (now)
                start = static_cast<int32_t>(x);
            else
                out.push_back({start, static_cast<int32_t>(x)});
            inside = now;
        }
    }
}

}  // namespace

// ---- Builder -----------------------------------------------------------------

void Builder::add_band(int32_t y0, int32_t y1, std::span<const Span> spans) {
    if (y0 >= y1) return;
    SpanList tidy;
    tidy.reserve(spans.size());
    for (const Span& s : spans) push_span(tidy, s.x0, s.x1);
    if (tidy.empty()) return;
    if (!bands_.empty()) {
        Band& last = bands_.back();
        if (y0 < last.y1) y0 = last.y1;  // overlapping rows are a caller fault: keep the set well formed
        if (y0 >= y1) return;
        if (last.y1 == y0 && last.spans == tidy) {
            last.y1 = y1;
            return;
        }
    }
    bands_.push_back({y0, y1, std::move(tidy)});
}

void Builder::add_row(int32_t y, std::span<const Span> spans) {
    if (y == std::numeric_limits<int32_t>::max()) return;  // row INT32_MAX has no exclusive end
    add_band(y, y + 1, spans);
}

Region Builder::finish() {
    Region r(std::move(bands_));
    bands_.clear();
    return r;
}

// ---- Construction ----------------------------------------------------------------

Region Region::rect(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    if (left >= right || top >= bottom) return {};
    return Region({Band{top, bottom, {Span{left, right}}}});
}

Region Region::ellipse(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    return ellipse(left, top, right, bottom, RECT{left, top, right, bottom});
}

Region Region::ellipse(int32_t left, int32_t top, int32_t right, int32_t bottom, const RECT& clip) {
    if (left >= right || top >= bottom) return {};
    const int64_t a = int64_t{right} - left, b = int64_t{bottom} - top;  // both below 2^32
    const uint64_t a2 = static_cast<uint64_t>(a) * static_cast<uint64_t>(a);
    const uint64_t b2 = static_cast<uint64_t>(b) * static_cast<uint64_t>(b);
    const int64_t sx = int64_t{left} + right, sy = int64_t{top} + bottom;
    const int64_t y_first = std::max<int64_t>(top, clip.top), y_last = std::min<int64_t>(bottom, clip.bottom);
    const int64_t parity = (a + 1) & 1;  // X = 2x + 1 - sx has the parity of a + 1
    Builder builder;
    Span span{};
    for (int64_t y = y_first; y < y_last; ++y) {
        const int64_t yy = std::llabs(2 * y + 1 - sy);  // below b
        const U128 limit = mul64(a2, b2 - static_cast<uint64_t>(yy) * static_cast<uint64_t>(yy));
        auto fits = [&](int64_t x) {
            return mul64(static_cast<uint64_t>(x) * static_cast<uint64_t>(x), b2) <= limit;
        };
        const double ratio = static_cast<double>(yy) / static_cast<double>(b);
        int64_t x = static_cast<int64_t>(static_cast<double>(a) * std::sqrt(std::max(0.0, 1.0 - ratio * ratio)));
        x = std::clamp<int64_t>(x, 0, a);
        while (x > 0 && !fits(x)) --x;
        while (x < a && fits(x + 1)) ++x;
        if (!fits(x)) continue;
        if ((x & 1) != parity) --x;
        if (x < 0) continue;
        // x = (X + sx - 1) / 2 for X = -x .. x
        const int64_t x0 = std::max<int64_t>((sx - 1 - x) / 2, clip.left);
        const int64_t x1 = std::min<int64_t>((sx - 1 + x) / 2 + 1, clip.right);
        if (x0 >= x1) continue;
        span = {static_cast<int32_t>(x0), static_cast<int32_t>(x1)};
        builder.add_row(static_cast<int32_t>(y), std::span<const Span>(&span, 1));
    }
    return builder.finish();
}

Region Region::polygon(std::span<const POINT> points, FillRule rule) {
    return polygon(points, rule, RECT{std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::min(),
                                      std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max()});
}

namespace {

struct Edge {
    int64_t y_top;     // first scanline crossed
    int64_t y_bottom;  // first scanline no longer crossed
    int64_t x_top;     // x at y_top
    int64_t dx;        // x change over dy (signed)
    int64_t dy;        // > 0
    int32_t dir;       // +1 going down, -1 going up
    // Smallest integer x at or right of the crossing with scanline y.
    int64_t key(int64_t y) const {
        const uint64_t n = static_cast<uint64_t>(y - y_top) * static_cast<uint64_t>(dx < 0 ? -dx : dx);
        const uint64_t d = static_cast<uint64_t>(dy);
        if (dx >= 0) return x_top + static_cast<int64_t>(n / d + (n % d != 0 ? 1 : 0));
        return x_top - static_cast<int64_t>(n / d);
    }
};

}  // namespace

Region Region::polygon(std::span<const POINT> points, FillRule rule, const RECT& clip) {
    std::vector<Edge> edges;
    const size_t n = points.size();
    if (n < 2 || clip.left >= clip.right || clip.top >= clip.bottom) return {};
    edges.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        const POINT p = points[i], q = points[(i + 1) % n];
        if (p.y == q.y) continue;
        const bool down = p.y < q.y;
        const POINT t = down ? p : q, u = down ? q : p;
        edges.push_back({t.y, u.y, t.x, int64_t{u.x} - t.x, int64_t{u.y} - t.y, down ? 1 : -1});
    }
    if (edges.empty()) return {};
    std::sort(edges.begin(), edges.end(), [](const Edge& e, const Edge& f) { return e.y_top < f.y_top; });
    int64_t y_end = clip.bottom;
    {
        int64_t lowest = edges.front().y_bottom;
        for (const Edge& e : edges) lowest = std::max(lowest, e.y_bottom);
        y_end = std::min(y_end, lowest);
    }
    int64_t y = std::max<int64_t>(edges.front().y_top, clip.top);
    size_t next = 0;
    std::vector<const Edge*> active;
    std::vector<std::pair<int64_t, int32_t>> crossings;
    std::vector<Span> spans;
    Builder builder;
    while (y < y_end) {
        // Edges that start at or above y and still reach it join; finished ones leave.
        while (next < edges.size() && edges[next].y_top <= y) {
            if (edges[next].y_bottom > y) active.push_back(&edges[next]);
            ++next;
        }
        std::erase_if(active, [y](const Edge* e) { return e->y_bottom <= y; });
        if (active.empty()) {
            if (next == edges.size()) break;
            y = edges[next].y_top;  // skip the gap
            continue;
        }
        crossings.clear();
        for (const Edge* e : active) crossings.emplace_back(e->key(y), e->dir);
        std::sort(crossings.begin(), crossings.end());
        spans.clear();
        int32_t winding = 0, parity = 0;
        bool inside = false;
        int64_t start = 0;
        for (size_t i = 0; i < crossings.size();) {
            const int64_t x = crossings[i].first;
            for (; i < crossings.size() && crossings[i].first == x; ++i) {
                winding += crossings[i].second;
                parity ^= 1;
            }
            const bool now = rule == FillRule::Alternate ? parity != 0 : winding != 0;
            if (now == inside) continue;
            if (now) {
                start = x;
            } else {
                const int64_t x0 = std::max<int64_t>(start, clip.left), x1 = std::min<int64_t>(x, clip.right);
                if (x0 < x1) push_span(spans, static_cast<int32_t>(x0), static_cast<int32_t>(x1));
            }
            inside = now;
        }
        builder.add_row(static_cast<int32_t>(y), spans);
        ++y;
    }
    return builder.finish();
}

Region Region::from_rows(int32_t top, const std::vector<std::vector<Span>>& runs) {
    Builder builder;
    for (size_t i = 0; i < runs.size(); ++i) {
        const int64_t y = int64_t{top} + static_cast<int64_t>(i);
        if (y >= kMax) break;
        builder.add_row(static_cast<int32_t>(y), runs[i]);
    }
    return builder.finish();
}

Region Region::from_rects(std::span<const RECT> rects) {
    std::vector<Region> parts;
    parts.reserve(rects.size());
    for (const RECT& r : rects)
        if (r.left < r.right && r.top < r.bottom) parts.push_back(rect(r));
    if (parts.empty()) return {};
    while (parts.size() > 1) {
        size_t out = 0;
        for (size_t i = 0; i + 1 < parts.size(); i += 2) parts[out++] = parts[i].unite(parts[i + 1]);
        if (parts.size() % 2 != 0) parts[out++] = std::move(parts.back());
        parts.resize(out);
    }
    return std::move(parts.front());
}

// ---- Queries ---------------------------------------------------------------------

RECT Region::bounds() const {
    if (bands_.empty()) return RECT{0, 0, 0, 0};
    RECT r{std::numeric_limits<int32_t>::max(), bands_.front().y0, std::numeric_limits<int32_t>::min(),
           bands_.back().y1};
    for (const Band& b : bands_) {
        r.left = std::min(r.left, b.spans.front().x0);
        r.right = std::max(r.right, b.spans.back().x1);
    }
    return r;
}

int64_t Region::area() const {
    // Saturates instead of wrapping for regions near the 32-bit limits.
    constexpr int64_t kLimit = std::numeric_limits<int64_t>::max();
    int64_t total = 0;
    for (const Band& b : bands_) {
        int64_t width = 0;
        for (const Span& s : b.spans) width += int64_t{s.x1} - s.x0;  // at most 2^32 per span, few spans that wide
        const int64_t height = int64_t{b.y1} - b.y0;
        if (width != 0 && height > (kLimit - total) / width) return kLimit;
        total += width * height;
    }
    return total;
}

std::span<const Span> Region::row(int32_t y) const {
    auto it = std::upper_bound(bands_.begin(), bands_.end(), y, [](int32_t v, const Band& b) { return v < b.y1; });
    if (it == bands_.end() || it->y0 > y) return {};
    return it->spans;
}

bool Region::contains(int32_t x, int32_t y) const {
    const std::span<const Span> spans = row(y);
    auto it = std::upper_bound(spans.begin(), spans.end(), x, [](int32_t v, const Span& s) { return v < s.x1; });
    return it != spans.end() && it->x0 <= x;
}

int32_t Region::max_row_runs() const {
    size_t most = 0;
    for (const Band& b : bands_) most = std::max(most, b.spans.size());
    return static_cast<int32_t>(most);
}

// ---- Set algebra ---------------------------------------------------------------

namespace {

struct Both {
    bool operator()(bool p, bool q) const { return p && q; }
};
struct Either {
    bool operator()(bool p, bool q) const { return p || q; }
};

// The pieces of a's spans inside b's: the same spans as combine_spans with
// Both, since pieces of spans that are apart are apart.
void intersect_spans(std::span<const Span> a, std::span<const Span> b, std::vector<Span>& out) {
    out.clear();
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const int32_t lo = std::max(a[i].x0, b[j].x0), hi = std::min(a[i].x1, b[j].x1);
        if (lo < hi) out.push_back({lo, hi});
        if (a[i].x1 < b[j].x1)
            ++i;
        else
            ++j;
    }
}

// The spans of either, in order, touching and overlapping ones merged.
void unite_spans(std::span<const Span> a, std::span<const Span> b, std::vector<Span>& out) {
    out.clear();
    size_t i = 0, j = 0;
    while (i < a.size() || j < b.size()) {
        const bool fromA = j == b.size() || (i < a.size() && a[i].x0 <= b[j].x0);
        const Span& s = fromA ? a[i++] : b[j++];
        push_span(out, s.x0, s.x1);
    }
}

// The band sweep shared by the four set operations: the rows between two
// consecutive band edges of either operand combine one pair of span lists.
template <class Op>
Region sweep(const std::vector<Band>& a, const std::vector<Band>& b, Op op) {
    Builder builder;
    builder.reserve(a.size() + b.size());  // each band edge of either operand opens at most one band
    std::vector<Span> out;
    const std::span<const Span> none;
    size_t i = 0, j = 0;
    constexpr int64_t kEnd = std::numeric_limits<int64_t>::max();
    int64_t y = std::min(a.empty() ? kEnd : a.front().y0, b.empty() ? kEnd : b.front().y0);
    while (i < a.size() || j < b.size()) {
        const Band* ba = i < a.size() ? &a[i] : nullptr;
        const Band* bb = j < b.size() ? &b[j] : nullptr;
        const bool on_a = ba && ba->y0 <= y;
        const bool on_b = bb && bb->y0 <= y;
        if (!on_a && !on_b) {
            y = std::min(ba ? ba->y0 : kEnd, bb ? bb->y0 : kEnd);
            continue;
        }
        const int64_t end_a = ba ? (on_a ? ba->y1 : ba->y0) : kEnd;
        const int64_t end_b = bb ? (on_b ? bb->y1 : bb->y0) : kEnd;
        const int64_t bottom = std::min(end_a, end_b);
        const std::span<const Span> sa = on_a ? std::span<const Span>(ba->spans) : none;
        const std::span<const Span> sb = on_b ? std::span<const Span>(bb->spans) : none;
        // Tidy span lists (sorted, apart) meet in one pass for the two
        // commonest operations; the general walk serves the others.
        if constexpr (std::is_same_v<Op, Both>)
            intersect_spans(sa, sb, out);
        else if constexpr (std::is_same_v<Op, Either>)
            unite_spans(sa, sb, out);
        else
            combine_spans(sa, sb, op, out);
        builder.add_band(static_cast<int32_t>(y), static_cast<int32_t>(bottom), out);
        y = bottom;
        if (on_a && ba->y1 == bottom) ++i;
        if (on_b && bb->y1 == bottom) ++j;
    }
    return builder.finish();
}

}  // namespace

Region Region::unite(const Region& other) const {
    if (other.empty()) return *this;
    if (empty()) return other;
    return sweep(bands_, other.bands_, Either{});
}

Region Region::intersect(const Region& other) const {
    if (empty() || other.empty()) return {};
    return sweep(bands_, other.bands_, Both{});
}

Region Region::subtract(const Region& other) const {
    if (empty() || other.empty()) return *this;
    return sweep(bands_, other.bands_, [](bool p, bool q) { return p && !q; });
}

Region Region::exclusive_or(const Region& other) const {
    if (other.empty()) return *this;
    if (empty()) return other;
    return sweep(bands_, other.bands_, [](bool p, bool q) { return p != q; });
}

// ---- Geometry --------------------------------------------------------------------

Region Region::offset(int32_t dx, int32_t dy) const {
    if (dx == 0 && dy == 0) return *this;
    Builder builder;
    std::vector<Span> spans;
    for (const Band& b : bands_) {
        spans.clear();
        for (const Span& s : b.spans) {
            const int32_t x0 = clamp32(int64_t{s.x0} + dx), x1 = clamp32(int64_t{s.x1} + dx);
            if (x0 < x1) spans.push_back({x0, x1});
        }
        builder.add_band(clamp32(int64_t{b.y0} + dy), clamp32(int64_t{b.y1} + dy), spans);
    }
    return builder.finish();
}

void Region::translate(int32_t dx, int32_t dy) {
    if (bands_.empty() || (dx == 0 && dy == 0)) return;
    const RECT box = bounds();
    // Moved whole, every band and span stays as it is, merged and tidy.
    const bool fits = int64_t{box.left} + dx > kMin && int64_t{box.right} + dx < kMax &&
                      int64_t{box.top} + dy > kMin && int64_t{box.bottom} + dy < kMax;
    if (!fits) {
        *this = offset(dx, dy);
        return;
    }
    for (Band& b : bands_) {
        b.y0 += dy;
        b.y1 += dy;
        for (Span& s : b.spans) {
            s.x0 += dx;
            s.x1 += dx;
        }
    }
}

Region Region::mirrored_x(int64_t axis) const {
    Builder builder;
    std::vector<Span> spans;
    for (const Band& b : bands_) {
        spans.clear();
        for (auto s = b.spans.rbegin(); s != b.spans.rend(); ++s) {
            const int32_t x0 = clamp32(axis - s->x1), x1 = clamp32(axis - s->x0);
            if (x0 < x1) spans.push_back({x0, x1});
        }
        builder.add_band(b.y0, b.y1, spans);
    }
    return builder.finish();
}

Region Region::mirrored_y(int64_t axis) const {
    Builder builder;
    for (auto b = bands_.rbegin(); b != bands_.rend(); ++b)
        builder.add_band(clamp32(axis - b->y1), clamp32(axis - b->y0), b->spans);
    return builder.finish();
}

Region Region::transposed() const {
    if (bands_.empty()) return {};
    // Sweep over x: each band has at most one span covering an x, so the
    // bands alive between two consecutive span ends, in y order, give the
    // spans of the transposed band.
    struct Event {
        int32_t x;
        int32_t band;
        bool start;
    };
    std::vector<Event> events;
    for (size_t i = 0; i < bands_.size(); ++i)
        for (const Span& s : bands_[i].spans) {
            events.push_back({s.x0, static_cast<int32_t>(i), true});
            events.push_back({s.x1, static_cast<int32_t>(i), false});
        }
    std::sort(events.begin(), events.end(), [](const Event& p, const Event& q) { return p.x < q.x; });
    // Alive bands kept sorted by index (= by y).
    std::vector<int32_t> alive;
    std::vector<Span> spans;
    Builder builder;
    for (size_t e = 0; e < events.size();) {
        const int32_t x = events[e].x;
        for (; e < events.size() && events[e].x == x; ++e) {
            const int32_t band = events[e].band;
            auto at = std::lower_bound(alive.begin(), alive.end(), band);
            if (events[e].start)
                alive.insert(at, band);
            else
                alive.erase(at);
        }
        if (e == events.size() || alive.empty()) continue;
        spans.clear();
        for (const int32_t band : alive) push_span(spans, bands_[band].y0, bands_[band].y1);
        builder.add_band(x, events[e].x, spans);
    }
    return builder.finish();
}

namespace {

// Picture (x, y) of stored (c, r) is (m[0] c + m[1] r + t[0], m[2] c + m[3] r + t[1]),
// with t made of picture width/height minus one where a coordinate is mirrored.
struct Dihedral {
    int32_t m[4];
    int64_t t[2];
};

Dihedral storage_to_picture(int32_t orientation, int64_t pw, int64_t ph) {
    switch (orientation) {
        case 2: return {{-1, 0, 0, 1}, {pw - 1, 0}};
        case 3: return {{-1, 0, 0, -1}, {pw - 1, ph - 1}};
        case 4: return {{1, 0, 0, -1}, {0, ph - 1}};
        case 5: return {{0, 1, 1, 0}, {0, 0}};
        case 6: return {{0, -1, 1, 0}, {pw - 1, 0}};
        case 7: return {{0, -1, -1, 0}, {pw - 1, ph - 1}};
        case 8: return {{0, 1, -1, 0}, {0, ph - 1}};
        default: return {{1, 0, 0, 1}, {0, 0}};
    }
}

bool transposes(int32_t orientation) { return orientation >= 5 && orientation <= 8; }

}  // namespace

Region Region::reoriented(int32_t from, int32_t to, int32_t width, int32_t height) const {
    if (from < 1 || from > 8) from = 1;
    if (to < 1 || to > 8) to = 1;
    if (from == to || bands_.empty()) return *this;
    const int64_t pw = transposes(from) ? height : width, ph = transposes(from) ? width : height;
    const Dihedral f = storage_to_picture(from, pw, ph), g = storage_to_picture(to, pw, ph);
    // Stored (c', r') in `to` = G^-1 (F (c, r) + tf - tg); G is a signed
    // permutation, so its inverse is its transpose.
    const int32_t gi[4] = {g.m[0], g.m[2], g.m[1], g.m[3]};
    const int32_t m[4] = {gi[0] * f.m[0] + gi[1] * f.m[2], gi[0] * f.m[1] + gi[1] * f.m[3],
                          gi[2] * f.m[0] + gi[3] * f.m[2], gi[2] * f.m[1] + gi[3] * f.m[3]};
    const int64_t d0 = f.t[0] - g.t[0], d1 = f.t[1] - g.t[1];
    const int64_t t0 = gi[0] * d0 + gi[1] * d1, t1 = gi[2] * d0 + gi[3] * d1;
    // c' = m0 c + m1 r + t0, r' = m2 c + m3 r + t1.
    Region r = m[0] == 0 ? transposed() : *this;  // now c' depends on x only, r' on y only
    const int32_t sx = m[0] != 0 ? m[0] : m[1], sy = m[0] != 0 ? m[3] : m[2];
    r = sx < 0 ? r.mirrored_x(t0 + 1) : r.offset(clamp32(t0), 0);
    r = sy < 0 ? r.mirrored_y(t1 + 1) : r.offset(0, clamp32(t1));
    return r;
}

Region Region::scaled_by(int32_t xnum, int32_t xden, int32_t ynum, int32_t yden) const {
    if (xnum <= 0 || xden <= 0 || ynum <= 0 || yden <= 0) return {};
    if (xnum == xden && ynum == yden) return *this;
    // Destination x belongs to source span [a, b) when a <= floor(x den / num) < b,
    // that is ceil(a num / den) <= x < ceil(b num / den).
    auto map = [](int32_t v, int32_t num, int32_t den) { return clamp32(ceil_div(int64_t{v} * num, den)); };
    Builder builder;
    std::vector<Span> spans;
    for (const Band& b : bands_) {
        const int32_t y0 = map(b.y0, ynum, yden), y1 = map(b.y1, ynum, yden);
        if (y0 >= y1) continue;
        spans.clear();
        for (const Span& s : b.spans) push_span(spans, map(s.x0, xnum, xden), map(s.x1, xnum, xden));
        builder.add_band(y0, y1, spans);
    }
    return builder.finish();
}

Region Region::scaled(int32_t sourceWidth, int32_t sourceHeight, int32_t destWidth, int32_t destHeight) const {
    if (sourceWidth <= 0 || sourceHeight <= 0 || destWidth <= 0 || destHeight <= 0) return {};
    // Destination x takes source pixel floor((2x + 1) s / 2n), the pixel under
    // its centre, as the nearest-neighbour resize of the pixels does. It lies
    // in source span [a, b) when ceil((2na - s) / 2s) <= x < ceil((2nb - s) / 2s).
    auto map = [](int32_t v, int32_t s, int32_t n) {
        return clamp32(ceil_div(2 * int64_t{n} * v - s, 2 * int64_t{s}));
    };
    const Region inside = intersect(rect(0, 0, sourceWidth, sourceHeight));
    Builder builder;
    std::vector<Span> spans;
    for (const Band& b : inside.bands_) {
        const int32_t y0 = map(b.y0, sourceHeight, destHeight), y1 = map(b.y1, sourceHeight, destHeight);
        if (y0 >= y1) continue;
        spans.clear();
        for (const Span& span : b.spans)
            push_span(spans, map(span.x0, sourceWidth, destWidth), map(span.x1, sourceWidth, destWidth));
        builder.add_band(y0, y1, spans);
    }
    return builder.finish();
}

}  // namespace qx::region
