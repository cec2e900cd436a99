/*
 * Maps a window that moves over an integer grid onto storage of fixed size that wraps at its
 * edges, so a small move refills only the strips it uncovers. The class handles coordinates alone:
 * the owner's callback receives BEGIN, one or more FILL rectangles and END, and does the filling.
 * pos_x_ and pos_y_ are the grid coordinates of the window's first cell, origin_x_ and origin_y_
 * the storage cell holding it. setSize comes first, then reset for a full fill, then scroll for
 * each move; getIterator turns grid coordinates into a storage position that can be stepped.
 */
#include "terrain/ToroidalBuffer.h"

#include <algorithm>
#include <cstdlib>

#include "Assert.h"

namespace terrain
{

namespace
{

// (origin + delta) mod size, non-negative, for any delta.
unsigned wrapAdd(unsigned origin, int delta, unsigned size)
{
    // The remainder takes the sign of the dividend, hence the correction below: origin 1, delta
    // -3, size 8 gives -2, then 6. The size must not be 0.
    const long long m = (static_cast<long long>(origin) + delta) % static_cast<long long>(size);
    return static_cast<unsigned>(m < 0 ? m + size : m);
}

} // namespace

// Steps column_ and index_ together, staying in the same row at the wrap: with width 4, index 7 in
// column 3 goes to 4.
void ToroidalBuffer::Iterator::incX()
{
    if (++column_ == buffer_->width_)
    {
        column_ = 0;
        index_ = index_ + 1 - buffer_->width_;
    }
    else
        ++index_;
}

// At the last row the index drops back to row 0 of the same column: with width 4 and height 3,
// index 9 goes to 1.
void ToroidalBuffer::Iterator::incY()
{
    if (++row_ == buffer_->height_)
    {
        row_ = 0;
        index_ -= (buffer_->height_ - 1) * buffer_->width_;
    }
    else
        index_ += buffer_->width_;
}

// Mirror of incX: with width 4, index 4 in column 0 goes to 7.
void ToroidalBuffer::Iterator::decX()
{
    if (column_ == 0)
    {
        column_ = buffer_->width_ - 1;
        index_ += buffer_->width_ - 1;
    }
    else
    {
        --column_;
        --index_;
    }
}

void ToroidalBuffer::Iterator::decY()
{
    if (row_ == 0)
    {
        row_ = buffer_->height_ - 1;
        index_ += (buffer_->height_ - 1) * buffer_->width_;
    }
    else
    {
        --row_;
        index_ -= buffer_->width_;
    }
}

ToroidalBuffer::ToroidalBuffer()
{
    using namespace std::placeholders;
    // Gives callback_ a target from the start, so reset and scroll call it without a check.
    callback_ = std::bind(&ToroidalBuffer::doNothing, this, _1, _2, _3, _4, _5, _6, _7, _8);
}

// Requests no fill; the owner has to call reset before the storage matches the new size.
void ToroidalBuffer::setSize(unsigned width, unsigned height)
{
    width_ = width;
    height_ = height;
    origin_x_ = 0;
    origin_y_ = 0;
}

void ToroidalBuffer::reset(int x, int y)
{
    pos_x_ = x;
    pos_y_ = y;
    origin_x_ = 0;
    origin_y_ = 0;
    callback_(BFCT_BEGIN, 0, 0, 0, 0, 0, 0, *this);
    // With the origin at 0 the window lies unwrapped in storage, so a single rectangle covers it.
    callback_(BFCT_FILL, 0, 0, x, y, width_, height_, *this);
    callback_(BFCT_END, 0, 0, 0, 0, 0, 0, *this);
}

void ToroidalBuffer::scroll(int dx, int dy)
{
    OMBREL_ASSERT(width_ != 0);
    OMBREL_ASSERT(height_ != 0);
    if (width_ == 0 || height_ == 0)
        return;
    if (dx == 0 && dy == 0)
        return;
    // Compared in 64 bits: a far jump (the owners' first one) must not wrap.
    if (std::llabs(static_cast<long long>(dx)) >= width_ || std::llabs(static_cast<long long>(dy)) >= height_)
    {
        // A move of a full width or height or more leaves no cell to keep.
        reset(pos_x_ + dx, pos_y_ + dy);
        return;
    }

    // The origin moves with the window, so surviving cells keep their storage place: with width 8,
    // origin 6 and dx 3 the new origin is 1, where the cell now first in the window already lay.
    origin_x_ = wrapAdd(origin_x_, dx, width_);
    origin_y_ = wrapAdd(origin_y_, dy, height_);
    pos_x_ += dx;
    pos_y_ += dy;

    // Position and origin are already the new ones when the callback looks at this buffer.
    callback_(BFCT_BEGIN, 0, 0, 0, 0, 0, 0, *this);

    // Rows first; the column strip then covers only the rows the row strip
    // left, so the shared corner is filled once.
    unsigned stripRow = 0;
    unsigned stripRows = height_;
    if (dy > 0)
    {
        // With height 8 and dy 2, rows 6 and 7 are refilled and rows 0 to 5 are left for the
        // column strip.
        const unsigned r = height_ - unsigned(dy);
        refillRegion(0, r, pos_x_, pos_y_ + int(r), width_, unsigned(dy));
        stripRows = r;
    }
    else if (dy < 0)
    {
        refillRegion(0, 0, pos_x_, pos_y_, width_, unsigned(-dy));
        stripRow = unsigned(-dy);
        stripRows = height_ - stripRow;
    }

    if (dx > 0)
    {
        const unsigned c = width_ - unsigned(dx);
        refillRegion(c, stripRow, pos_x_ + int(c), pos_y_ + int(stripRow), unsigned(dx), stripRows);
    }
    else if (dx < 0)
        refillRegion(0, stripRow, pos_x_, pos_y_ + int(stripRow), unsigned(-dx), stripRows);

    callback_(BFCT_END, 0, 0, 0, 0, 0, 0, *this);
}

// c and r count from the window's corner, sx and sy are the grid coordinates of the same cell. The
// rectangle is cut where it crosses the storage edge, giving one, two or four fills.
void ToroidalBuffer::refillRegion(unsigned c, unsigned r, int sx, int sy, unsigned w, unsigned h)
{
    const bool columnInside = c < width_;
    OMBREL_ASSERT(columnInside && "start < limit");
    const bool rowInside = r < height_;
    OMBREL_ASSERT(rowInside && "start < limit");
    if (!columnInside || !rowInside || w == 0 || h == 0)
        return;

    // Both terms are below the width, so one subtraction wraps the sum.
    unsigned px = c + origin_x_;
    if (px >= width_)
        px -= width_;
    // The part past the edge: width 8, px 6 and w 5 give ox 3 and w1 2, so columns 6 and 7 are
    // filled, then 0 to 2.
    const unsigned ox = px + w > width_ ? px + w - width_ : 0;
    const unsigned w1 = w - ox;

    unsigned py = r + origin_y_;
    if (py >= height_)
        py -= height_;
    const unsigned oy = py + h > height_ ? py + h - height_ : 0;
    const unsigned h1 = h - oy;

    callback_(BFCT_FILL, px, py, sx, sy, w1, h1, *this);
    if (ox > 0)
        callback_(BFCT_FILL, 0, py, sx + int(w1), sy, ox, h1, *this);
    if (oy > 0)
        callback_(BFCT_FILL, px, 0, sx, sy + int(h1), w1, oy, *this);
    if (ox > 0 && oy > 0)
        callback_(BFCT_FILL, 0, 0, sx + int(w1), sy + int(h1), ox, oy, *this);
}

ToroidalBuffer::Iterator ToroidalBuffer::getIterator(int gx, int gy) const
{
    // Widened so that the subtraction of the position cannot overflow int.
    const long long x = static_cast<long long>(gx);
    const long long y = static_cast<long long>(gy);
    OMBREL_ASSERT(x - pos_x_ >= 0 && y - pos_y_ >= 0);
    const long long rx = x - pos_x_;
    const long long ry = y - pos_y_;
    OMBREL_ASSERT(rx < width_ && ry < height_);
    // Clamped so that a caller's fault never indexes outside the storage.
    const unsigned cx = unsigned(std::clamp<long long>(rx, 0, width_ == 0 ? 0 : width_ - 1));
    const unsigned cy = unsigned(std::clamp<long long>(ry, 0, height_ == 0 ? 0 : height_ - 1));
    // Window column to storage column: position 10, origin 6, width 8 and gx 13 give 3 + 6 = 9,
    // wrapped to 1.
    unsigned column = cx + origin_x_;
    if (column >= width_ && width_ != 0)
        column -= width_;
    unsigned row = cy + origin_y_;
    if (row >= height_ && height_ != 0)
        row -= height_;
    return Iterator(column, row, *this);
}

} // namespace terrain
