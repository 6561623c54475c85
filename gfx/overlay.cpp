#include "gfx/overlay.h"

#include <algorithm>

namespace gfx {

void flagRuns(const uint32_t* words, int stride, uint32_t flag, const Rect& area, std::vector<Rect>& out) {
  struct Run {
    int x0, x1, y0;
  };
  std::vector<Run> open, next;
  const int x1 = area.x + area.w, y1 = area.y + area.h;
  for (int y = area.y; y <= y1; ++y) {
    next.clear();
    if (y < y1) {
      const uint32_t* row = words + static_cast<size_t>(y) * stride;
      for (int x = area.x; x < x1;) {
        if (!(row[x] & flag)) {
          ++x;
          continue;
        }
        const int start = x;
        while (x < x1 && (row[x] & flag)) ++x;
        next.push_back({start, x, y});
      }
    }
    // Both lists run left to right: a run of this row that matches one of
    // the row above takes over its top; the others above end here.
    size_t a = 0;
    for (Run& n : next) {
      for (; a < open.size() && open[a].x0 < n.x0; ++a)
        out.push_back({open[a].x0, open[a].y0, open[a].x1 - open[a].x0, y - open[a].y0});
      if (a < open.size() && open[a].x0 == n.x0) {
        if (open[a].x1 == n.x1) {
          n.y0 = open[a].y0;
        } else {
          out.push_back({open[a].x0, open[a].y0, open[a].x1 - open[a].x0, y - open[a].y0});
        }
        ++a;
      }
    }
    for (; a < open.size(); ++a) out.push_back({open[a].x0, open[a].y0, open[a].x1 - open[a].x0, y - open[a].y0});
    open.swap(next);
  }
}

Overlay::Overlay(int width, int height, uint32_t opaque)
    : width_(std::max(width, 0)), height_(std::max(height, 0)), opaque_(opaque),
      cells_(static_cast<size_t>(width_) * height_, Unknown) {
  // Working space for a busy tick (the game at full load writes some 600
  // rectangles of a few thousand pixels in all), made once, so the ticks
  // of a game allocate nothing; memory not yet used costs nothing.
  constexpr size_t Rects = 256, Pixels = 16 * 1024;
  for (auto* v : {&pending_, &patches_}) v->reserve(Rects);
  for (auto* v : {&sent_, &sentBefore_}) v->reserve(Rects);
  nodes_.reserve(2 * Rects);
  roots_.reserve(Rects);
  byX_.reserve(Rects);
  near_.reserve(Rects);
  for (auto* v : {&pendingPixels_, &out_, &scratch_}) v->reserve(Pixels);
  covered_.reserve(Pixels);
}

void Overlay::write(const CopyRect& r, const Image& src) {
  pending_.push_back({{r.dx, r.dy, r.w, r.h}, pendingPixels_.size()});
  for (int j = 0; j < r.h; ++j) {
    uint32_t* cell = cells_.data() + index(r.dx, r.dy + j);
    const uint32_t* in = src.bits() + static_cast<size_t>(r.sy + j) * src.width() + r.sx;
    for (int i = 0; i < r.w; ++i) {
      cell[i] = (cell[i] & ~Painted) | Shown;
      pendingPixels_.push_back(in[i] | opaque_);
    }
  }
}

void Overlay::restore(const CopyRect& r, const Image& snapshot) {
  snapshot_ = &snapshot;
  pending_.push_back({{r.dx, r.dy, r.w, r.h}, pendingPixels_.size()});
  for (int j = 0; j < r.h; ++j) {
    uint32_t* cell = cells_.data() + index(r.dx, r.dy + j);
    const uint32_t* in = snapshot.bits() + static_cast<size_t>(r.sy + j) * snapshot.width() + r.sx;
    for (int i = 0; i < r.w; ++i) {
      const bool shown = !restoreShowsDesktop(in[i], captured(cell[i]));
      cell[i] = (cell[i] & ~(Shown | Painted)) | (shown ? Shown | Painted : 0);
      pendingPixels_.push_back(shown ? in[i] | opaque_ : 0);
    }
  }
}

namespace {

long long area(const Rect& r) { return static_cast<long long>(r.w) * r.h; }

Rect unite(const Rect& a, const Rect& b) {
  const int x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
  return {x0, y0, std::max(a.x + a.w, b.x + b.w) - x0, std::max(a.y + a.h, b.y + b.h) - y0};
}

}  // namespace

// The merge rule over nodes_: boxes by their left edge, each against those
// that start near enough its right edge to be worth joining (a gap of g
// columns adds at least g times the box's height), until a pass joins none.
void Overlay::merge() {
  for (int pass = 1, joined = 1; joined; ++pass) {
    joined = 0;
    std::sort(roots_.begin(), roots_.end(), [&](int a, int b) { return nodes_[a].rect.x < nodes_[b].rect.x; });
    for (size_t i = 0; i < roots_.size(); ++i) {
      if (roots_[i] < 0) continue;
      for (size_t j = i + 1; j < roots_.size(); ++j) {
        if (roots_[j] < 0) continue;
        const Node& na = nodes_[static_cast<size_t>(roots_[i])];
        const Node& nb = nodes_[static_cast<size_t>(roots_[j])];
        const Rect &a = na.rect, &b = nb.rect;
        if (static_cast<long long>(b.x - (a.x + a.w)) * a.h >= RectCost) break;
        // Two boxes that were both there when the last pass began were
        // weighed then, and nothing about them has changed.
        if (std::max(na.born, nb.born) <= pass - 2) continue;
        const Rect u = unite(a, b);
        if (area(u) >= area(a) + area(b) + RectCost || !fillerIsClear(u, a, b)) continue;
        nodes_.push_back({u, roots_[i], roots_[j], pass});
        roots_[i] = static_cast<int>(nodes_.size()) - 1;
        roots_[j] = -1;
        joined = 1;
      }
    }
    roots_.erase(std::remove(roots_.begin(), roots_.end(), -1), roots_.end());
  }
}

// Whether the box u of a and b would send no shown pixel transparent: every
// pixel of it outside the two that shows something is one a write of this
// flush covers. (Inside a and b that holds already: they were writes, or
// boxes that passed this.)
bool Overlay::fillerIsClear(const Rect& u, const Rect& a, const Rect& b) {
  const auto inside = [](const Rect& r, int x, int y) {
    return x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
  };
  bool nearFound = false;
  for (int y = u.y; y < u.y + u.h; ++y) {
    const uint32_t* cell = cells_.data() + index(0, y);
    for (int x = u.x; x < u.x + u.w; ++x) {
      if (!(cell[x] & Shown) || (snapshot_ && (cell[x] & Painted)) || inside(a, x, y) || inside(b, x, y))
        continue;
      if (!nearFound) {
        nearWrites(u);
        nearFound = true;
      }
      bool covered = false;
      for (size_t k : near_) covered = covered || inside(pending_[k].rect, x, y);
      if (!covered) return false;
    }
  }
  return true;
}

// The writes that reach into the box, into near_ in the order made.
void Overlay::nearWrites(const Rect& box) {
  near_.clear();
  // The writes whose left edge lies within the widest write's width of the box.
  auto it = std::lower_bound(byX_.begin(), byX_.end(), std::pair<int, size_t>{box.x - widest_, 0});
  for (; it != byX_.end() && it->first < box.x + box.w; ++it) {
    const Rect& w = pending_[it->second].rect;
    if (w.x + w.w > box.x && w.y < box.y + box.h && w.y + w.h > box.y) near_.push_back(it->second);
  }
  std::sort(near_.begin(), near_.end());
}

// The final value of each pixel of the box into scratch_: every write that
// reaches into it, in the order made. False when a pixel no write covers
// shows something.
bool Overlay::compose(const Rect& box) {
  nearWrites(box);
  const size_t n = static_cast<size_t>(box.w) * box.h;
  scratch_.assign(n, 0);
  covered_.assign(n, 0);
  for (size_t k : near_) {
    const Patch& w = pending_[k];
    const int x0 = std::max(w.rect.x, box.x), y0 = std::max(w.rect.y, box.y);
    const int x1 = std::min(w.rect.x + w.rect.w, box.x + box.w), y1 = std::min(w.rect.y + w.rect.h, box.y + box.h);
    for (int y = y0; y < y1; ++y) {
      const uint32_t* in = pendingPixels_.data() + w.at + static_cast<size_t>(y - w.rect.y) * w.rect.w;
      const size_t row = static_cast<size_t>(y - box.y) * box.w;
      std::copy(in + (x0 - w.rect.x), in + (x1 - w.rect.x), scratch_.begin() + static_cast<std::ptrdiff_t>(row + (x0 - box.x)));
      std::fill(covered_.begin() + static_cast<std::ptrdiff_t>(row + (x0 - box.x)),
                covered_.begin() + static_cast<std::ptrdiff_t>(row + (x1 - box.x)), 1);
    }
  }
  for (int y = 0; y < box.h; ++y) {
    const uint32_t* cell = cells_.data() + index(box.x, box.y + y);
    const unsigned char* done = covered_.data() + static_cast<size_t>(y) * box.w;
    for (int x = 0; x < box.w; ++x) {
      if (done[x] || !(cell[x] & Shown)) continue;
      if (!snapshot_ || !(cell[x] & Painted)) return false;
      const int sx = box.x + x, sy = box.y + y;
      if (!snapshot_->bits() || sx >= snapshot_->width() || sy >= snapshot_->height()) return false;
      scratch_[static_cast<size_t>(y) * box.w + x] =
          opaque_ | snapshot_->bits()[static_cast<size_t>(sy) * snapshot_->width() + sx];
    }
  }
  return true;
}

// A pixel a write left showing what the snapshot holds there now counts as
// painted: the game paints a broken block's cell on the screen first and
// into its snapshot after, in the same tick.
void Overlay::markPainted() {
  if (!snapshot_ || !snapshot_->bits()) return;
  const uint32_t* snap = snapshot_->bits();
  const int sw = snapshot_->width(), sh = snapshot_->height();
  for (const Patch& w : pending_) {
    for (int j = 0; j < w.rect.h; ++j) {
      const int y = w.rect.y + j;
      if (y >= sh) break;
      const uint32_t* in = pendingPixels_.data() + w.at + static_cast<size_t>(j) * w.rect.w;
      uint32_t* cell = cells_.data() + index(w.rect.x, y);
      for (int i = 0; i < w.rect.w && w.rect.x + i < sw; ++i) {
        const bool painted = in[i] != 0 && in[i] == (opaque_ | snap[static_cast<size_t>(y) * sw + w.rect.x + i]);
        cell[i] = painted ? cell[i] | Painted : cell[i] & ~Painted;
      }
    }
  }
}

void Overlay::emit(const Rect& box) {
  ++sentSoFar_.patches;
  sentSoFar_.pixels += area(box);
  sentSoFar_.written += std::count(covered_.begin(), covered_.end(), 1);
  patches_.push_back({box, out_.size()});
  out_.insert(out_.end(), scratch_.begin(), scratch_.end());
}

// A box, or where it would send a shown pixel transparent, the two it was
// made of (a write always goes: it covers every pixel of its own).
void Overlay::send(int node) {
  const Node& n = nodes_[static_cast<size_t>(node)];
  if (compose(n.rect) || n.left < 0) {
    emit(n.rect);
    return;
  }
  const int left = n.left, right = n.right;
  send(left);
  send(right);
}

const std::vector<Overlay::Patch>& Overlay::take() {
  patches_.clear();
  out_.clear();
  sentBefore_.swap(sent_);
  sent_.clear();
  nodes_.clear();
  roots_.clear();
  byX_.clear();
  widest_ = 0;
  for (size_t k = 0; k < pending_.size(); ++k) {
    const Rect& r = pending_[k].rect;
    nodes_.push_back({r, -1, -1, 0});
    roots_.push_back(static_cast<int>(k));
    byX_.push_back({r.x, k});
    widest_ = std::max(widest_, r.w);
  }
  std::sort(byX_.begin(), byX_.end());
  merge();
  // Top to bottom, then left to right: every patch holds its pixels' final
  // values, so the order is only for a reader of the list.
  std::sort(roots_.begin(), roots_.end(), [&](int a, int b) {
    const Rect &ra = nodes_[static_cast<size_t>(a)].rect, &rb = nodes_[static_cast<size_t>(b)].rect;
    return ra.y != rb.y ? ra.y < rb.y : ra.x < rb.x;
  });
  for (int root : roots_) send(root);
  markPainted();
  for (const Patch& p : pending_) sent_.push_back(p.rect);
  snapshot_ = nullptr;
  pending_.clear();
  pendingPixels_.clear();
  return patches_;
}

// Where a take just sent a pixel transparent, a lagging compositor may
// still show the sprite: the desktop captured there before stands in.
void Overlay::fixLagging(const CopyRect& r, uint32_t* dst, int dstStride) const {
  for (const std::vector<Rect>* list : {&sentBefore_, &sent_}) {
    for (const Rect& s : *list) {
      const int x0 = std::max(s.x, r.sx), y0 = std::max(s.y, r.sy);
      const int x1 = std::min(s.x + s.w, r.sx + r.w), y1 = std::min(s.y + s.h, r.sy + r.h);
      for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
          const uint32_t cell = cells_[index(x, y)];
          if (!(cell & (Shown | Unknown)))
            dst[static_cast<size_t>(r.dy + y - r.sy) * dstStride + r.dx + x - r.sx] = cell & ValueBits;
        }
      }
    }
  }
}

void Overlay::remember(const CopyRect& r, int j0, int rows, uint32_t* dst, int dstStride, const uint32_t* band) {
  for (int j = j0; j < j0 + rows; ++j) {
    uint32_t* cell = cells_.data() + index(r.sx, r.sy + j);
    uint32_t* out = dst + static_cast<size_t>(r.dy + j) * dstStride + r.dx;
    for (int i = 0; i < r.w; ++i) {
      if (cell[i] & Shown) {
        if (band) out[i] = band[static_cast<size_t>(j - j0) * r.w + i];
        cell[i] = Shown | Unknown;
      } else {
        cell[i] = out[i] & ValueBits;
      }
    }
  }
}

void Overlay::mergeRead(const CopyRect& r, uint32_t* dst, int dstStride) {
  remember(r, 0, r.h, dst, dstStride, nullptr);
}

void Overlay::clear() {
  for (uint32_t& c : cells_) c &= ~(Shown | Painted);
  snapshot_ = nullptr;
  pending_.clear();
  pendingPixels_.clear();
  sent_.clear();
  sentBefore_.clear();
}

void Overlay::shownRects(std::vector<Rect>& out) const {
  flagRuns(cells_.data(), width_, Shown, {0, 0, width_, height_}, out);
}

void Overlay::captureFrom(const Image& snapshot) {
  const uint32_t* bits = snapshot.bits();
  for (int y = 0; y < height_; ++y)
    for (int x = 0; x < width_; ++x) {
      uint32_t& c = cells_[index(x, y)];
      const bool inside = bits && x < snapshot.width() && y < snapshot.height();
      c = (c & Shown) | (inside ? bits[static_cast<size_t>(y) * snapshot.width() + x] & ValueBits : Unknown);
    }
}

}  // namespace gfx
