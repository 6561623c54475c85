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
      cells_(static_cast<size_t>(width_) * height_, Unknown) {}

void Overlay::write(const CopyRect& r, const Image& src) {
  pending_.push_back({{r.dx, r.dy, r.w, r.h}, pendingPixels_.size()});
  for (int j = 0; j < r.h; ++j) {
    uint32_t* cell = cells_.data() + index(r.dx, r.dy + j);
    const uint32_t* in = src.bits() + static_cast<size_t>(r.sy + j) * src.width() + r.sx;
    for (int i = 0; i < r.w; ++i) {
      cell[i] |= Shown;
      pendingPixels_.push_back(in[i] | opaque_);
    }
  }
}

void Overlay::restore(const CopyRect& r, const Image& snapshot) {
  pending_.push_back({{r.dx, r.dy, r.w, r.h}, pendingPixels_.size()});
  for (int j = 0; j < r.h; ++j) {
    uint32_t* cell = cells_.data() + index(r.dx, r.dy + j);
    const uint32_t* in = snapshot.bits() + static_cast<size_t>(r.sy + j) * snapshot.width() + r.sx;
    for (int i = 0; i < r.w; ++i) {
      const bool shown = !restoreShowsDesktop(in[i], captured(cell[i]));
      cell[i] = (cell[i] & ~Shown) | (shown ? Shown : 0);
      pendingPixels_.push_back(shown ? in[i] | opaque_ : 0);
    }
  }
}

// The final value of each pixel of the box into scratch_: every write that
// reaches into it, in the order made (a box may overlap another tile's
// writes). False when a pixel no write covers shows something.
bool Overlay::compose(const Rect& box, int tile) {
  const int across = (width_ + TileSize - 1) / TileSize;
  near_ = big_;
  const int tx = tile % across, ty = tile / across;
  for (int y = ty - 1; y <= ty + 1; ++y)
    for (int x = tx - 1; x <= tx + 1; ++x) {
      if (x < 0 || y < 0 || x >= across) continue;
      const auto range = std::equal_range(byTile_.begin(), byTile_.end(), std::pair<int, size_t>{y * across + x, 0},
                                          [](const auto& a, const auto& b) { return a.first < b.first; });
      for (auto it = range.first; it != range.second; ++it) near_.push_back(it->second);
    }
  std::sort(near_.begin(), near_.end());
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
      for (int x = x0; x < x1; ++x) {
        scratch_[row + (x - box.x)] = in[x - w.rect.x];
        covered_[row + (x - box.x)] = 1;
      }
    }
  }
  for (int y = 0; y < box.h; ++y) {
    const uint32_t* cell = cells_.data() + index(box.x, box.y + y);
    const unsigned char* done = covered_.data() + static_cast<size_t>(y) * box.w;
    for (int x = 0; x < box.w; ++x)
      if (!done[x] && (cell[x] & Shown)) return false;
  }
  return true;
}

void Overlay::emit(const Rect& box) {
  patches_.push_back({box, out_.size()});
  out_.insert(out_.end(), scratch_.begin(), scratch_.end());
}

const std::vector<Overlay::Patch>& Overlay::take() {
  patches_.clear();
  out_.clear();
  sentBefore_.swap(sent_);
  sent_.clear();
  const int across = (width_ + TileSize - 1) / TileSize;
  byTile_.clear();
  big_.clear();
  for (size_t k = 0; k < pending_.size(); ++k) {
    const Rect& r = pending_[k].rect;
    byTile_.push_back({(r.y + r.h / 2) / TileSize * across + (r.x + r.w / 2) / TileSize, k});
    // Writes bigger than a tile may reach any box; the others only boxes of
    // their own tile and the eight around it.
    if (r.w > TileSize || r.h > TileSize) big_.push_back(k);
  }
  std::sort(byTile_.begin(), byTile_.end());
  for (size_t a = 0; a < byTile_.size();) {
    size_t b = a;
    Rect box = pending_[byTile_[a].second].rect;
    for (; b < byTile_.size() && byTile_[b].first == byTile_[a].first; ++b) {
      const Rect& r = pending_[byTile_[b].second].rect;
      const int x1 = std::max(box.x + box.w, r.x + r.w), y1 = std::max(box.y + box.h, r.y + r.h);
      box.x = std::min(box.x, r.x);
      box.y = std::min(box.y, r.y);
      box.w = x1 - box.x;
      box.h = y1 - box.y;
    }
    const int tile = byTile_[a].first;
    if (compose(box, tile)) {
      emit(box);
    } else {
      for (size_t k = a; k < b; ++k) {
        const Rect& r = pending_[byTile_[k].second].rect;
        compose(r, tile);
        emit(r);
      }
    }
    a = b;
  }
  for (const Patch& p : pending_) sent_.push_back(p.rect);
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
  for (uint32_t& c : cells_) c &= ~Shown;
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
