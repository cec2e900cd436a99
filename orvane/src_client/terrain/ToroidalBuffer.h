#pragma once

#include <functional>
#include <utility>

namespace terrain
{

class ToroidalBuffer;

enum BUFFERFILL_CALLBACK_TYPE
{
    BFCT_BEGIN = 0,
    BFCT_END = 1,
    BFCT_FILL = 2
};

// The arguments: type; destination storage column and row; source grid x and
// y; width and height; the buffer. A fill writes the grid rectangle
// [x, x + width) x [y, y + height) into the storage rectangle starting at the
// destination; such a rectangle never crosses the storage edge.
using BufferFillCallback = std::function<void(BUFFERFILL_CALLBACK_TYPE, unsigned, unsigned, int, int,
                                              unsigned, unsigned, const ToroidalBuffer&)>;

// The bookkeeping of a fixed-size window sliding over an unbounded integer
// grid while its storage stays in place: storage wraps around in both
// directions, and a move refills only the newly exposed strips through the
// owner's callback. It holds no data itself. Owners start the window far
// away, so that their first scroll is a full refill through their callback.
class ToroidalBuffer
{
public:
    // Walks storage with wrap-around, without division.
    class Iterator
    {
    public:
        Iterator(unsigned column, unsigned row, const ToroidalBuffer& buffer)
            : column_(column), row_(row), index_(row * buffer.width_ + column), buffer_(&buffer)
        {}
        void incX();
        void incY();
        void decX();
        void decY();
        unsigned getIndex() const { return index_; }
        unsigned getColumn() const { return column_; }
        unsigned getRow() const { return row_; }

    private:
        unsigned column_;
        unsigned row_;
        unsigned index_;
        const ToroidalBuffer* buffer_;
    };

    ToroidalBuffer();
    virtual ~ToroidalBuffer() = default;

    // Resets the wrap origin; position and contents stay (call reset next).
    void setSize(unsigned width, unsigned height);
    // Full refill with the window's first cell at grid (x, y).
    void reset(int x, int y);
    // Moves the window by whole cells, refilling what became visible. A
    // callback that throws passes through; the window has moved already.
    void scroll(int dx, int dy);
    void setCallback(BufferFillCallback callback) { callback_ = std::move(callback); }

    std::pair<int, int> getPosition() const { return {pos_x_, pos_y_}; }
    std::pair<unsigned, unsigned> getWrapOrigin() const { return {origin_x_, origin_y_}; }
    unsigned getWidth() const { return width_; }
    unsigned getHeight() const { return height_; }

    // The storage place of grid cell (gx, gy), which must lie in the window
    // (reported, and clamped into it, otherwise).
    Iterator getIterator(int gx, int gy) const;

private:
    void doNothing(BUFFERFILL_CALLBACK_TYPE, unsigned, unsigned, int, int, unsigned, unsigned,
                   const ToroidalBuffer&)
    {}
    // Refills the window-relative rectangle at (c, r) from grid (sx, sy), split
    // at the storage edges.
    void refillRegion(unsigned c, unsigned r, int sx, int sy, unsigned w, unsigned h);

    unsigned width_ = 0;
    unsigned height_ = 0;
    unsigned origin_x_ = 0;
    unsigned origin_y_ = 0;
    int pos_x_ = 0;
    int pos_y_ = 0;
    BufferFillCallback callback_;
};

} // namespace terrain
