/*
 * Checks that a ToroidalBuffer, a window scrolled over a grid with its storage reused in a
 * wrapping fashion, asks for exactly the cells a move exposes. RecordingWindow installs a fill
 * callback that logs each call and stores grid coordinates in the cells. After a scroll the tests
 * compare the logged calls, the wrap origin and the position, then look up the whole window
 * through iterators to see that storage and window agree. The remaining tests cover far jumps,
 * misuse reports and a callback that throws.
 */
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "terrain/ToroidalBuffer.h"

using terrain::BFCT_BEGIN;
using terrain::BFCT_END;
using terrain::BFCT_FILL;
using terrain::ToroidalBuffer;

namespace
{

struct Call
{
    terrain::BUFFERFILL_CALLBACK_TYPE type;
    unsigned dst_col, dst_row;
    int src_x, src_y;
    unsigned w, h;
    bool operator==(const Call& o) const
    {
        return type == o.type && dst_col == o.dst_col && dst_row == o.dst_row && src_x == o.src_x &&
               src_y == o.src_y && w == o.w && h == o.h;
    }
};

std::ostream& operator<<(std::ostream& out, const Call& c)
{
    return out << "{" << c.type << " dst(" << c.dst_col << "," << c.dst_row << ") src(" << c.src_x << ","
               << c.src_y << ") " << c.w << "x" << c.h << "}";
}

// Calls are compared as a whole, so the begin and end notices must arrive with all their numbers
// zero.
const Call BEGIN{BFCT_BEGIN, 0, 0, 0, 0, 0, 0};
const Call END{BFCT_END, 0, 0, 0, 0, 0, 0};

// A window over storage that records every callback and writes the grid
// coordinates of each filled cell into its cells, so a test can check that
// every storage cell holds the grid cell the window claims it holds.
struct RecordingWindow
{
    // The callback set in the constructor captures this, so the object has to stay where it was
    // built; a copy's buffer would go on writing into the first one's cells.
    ToroidalBuffer buffer;
    std::vector<Call> calls;
    std::vector<std::pair<int, int>> cells;
    bool crossed_edge = false;

    RecordingWindow(unsigned w, unsigned h, int x, int y)
    {
        buffer.setSize(w, h);
        // Marks cells that no fill has reached. It works because the windows in these tests stay
        // well away from grid coordinate -999.
        cells.assign(std::size_t(w) * h, {-999, -999});
        buffer.setCallback([this](terrain::BUFFERFILL_CALLBACK_TYPE type, unsigned dc, unsigned dr, int sx,
                                  int sy, unsigned fw, unsigned fh, const ToroidalBuffer& b) {
            EXPECT_EQ(&buffer, &b);
            calls.push_back({type, dc, dr, sx, sy, fw, fh});
            if (type != BFCT_FILL)
                return;
            // The buffer has to split a strip that wraps, so each fill lies in one piece inside
            // the storage. One that does not is flagged and left unwritten, since the loop below
            // would spill into the next row or past the vector; expectConsistent then reports it.
            if (dc + fw > b.getWidth() || dr + fh > b.getHeight())
            {
                crossed_edge = true;
                return;
            }
            for (unsigned r = 0; r < fh; ++r)
                for (unsigned c = 0; c < fw; ++c)
                    cells[(dr + r) * b.getWidth() + dc + c] = {sx + int(c), sy + int(r)};
        });
        // Comes after setCallback so that the first full fill reaches cells. Its calls are then
        // dropped, leaving only those of later scrolls for the tests to compare.
        buffer.reset(x, y);
        calls.clear();
    }

    // Every window cell, found through the iterator, holds its own grid
    // coordinates; the iterator's steps agree with getIterator.
    void expectConsistent(const std::string& what) const
    {
        EXPECT_FALSE(crossed_edge) << what;
        const auto [px, py] = buffer.getPosition();
        const int w = int(buffer.getWidth());
        const int h = int(buffer.getHeight());
        for (int y = py; y < py + h; ++y)
            for (int x = px; x < px + w; ++x)
            {
                const unsigned index = buffer.getIterator(x, y).getIndex();
                ASSERT_LT(index, cells.size());
                EXPECT_EQ(std::make_pair(x, y), cells[index]) << what << " at grid " << x << "," << y;
            }
        // One iterator goes round the window's border: right along the first row, down the last
        // column, back along the last row and up to the start. Each step is compared with a fresh
        // getIterator, so with a shifted origin the steps must wrap at the storage edges in all
        // four directions.
        ToroidalBuffer::Iterator it = buffer.getIterator(px, py);
        for (int x = px + 1; x < px + w; ++x)
        {
            it.incX();
            EXPECT_EQ(buffer.getIterator(x, py).getIndex(), it.getIndex()) << what;
        }
        for (int y = py + 1; y < py + h; ++y)
        {
            it.incY();
            EXPECT_EQ(buffer.getIterator(px + w - 1, y).getIndex(), it.getIndex()) << what;
        }
        for (int x = px + w - 2; x >= px; --x)
        {
            it.decX();
            EXPECT_EQ(buffer.getIterator(x, py + h - 1).getIndex(), it.getIndex()) << what;
        }
        for (int y = py + h - 2; y >= py; --y)
        {
            it.decY();
            EXPECT_EQ(buffer.getIterator(px, y).getIndex(), it.getIndex()) << what;
        }
    }
};

} // namespace

TEST(ToroidalBufferTest, scrollsOfAFreshWindowIssueExactlyTheExposedStrips)
{
    struct Case
    {
        int dx, dy;
        std::pair<unsigned, unsigned> origin;
        std::pair<int, int> position;
        std::vector<Call> calls;
    };
    // A cell's storage place is the origin plus its offset in the window, modulo the size. After
    // (1, 0) the origin column is 1 and grid column 4 takes over storage column 0, which held grid
    // column 0. For (1, 1) the new row comes first, split where it wraps into 3 cells and 1, then
    // the new column without the shared corner: 3 + 1 + 3 = 7 cells, none filled twice. A move by
    // the full width or height refills everything and puts the origin back to 0, 0.
    const Case cases[] = {
        {0, 0, {0, 0}, {0, 0}, {}},
        {1, 0, {1, 0}, {1, 0}, {BEGIN, {BFCT_FILL, 0, 0, 4, 0, 1, 4}, END}},
        {-1, 0, {3, 0}, {-1, 0}, {BEGIN, {BFCT_FILL, 3, 0, -1, 0, 1, 4}, END}},
        {0, 1, {0, 1}, {0, 1}, {BEGIN, {BFCT_FILL, 0, 0, 0, 4, 4, 1}, END}},
        {0, -2, {0, 2}, {0, -2}, {BEGIN, {BFCT_FILL, 0, 2, 0, -2, 4, 2}, END}},
        {1,
         1,
         {1, 1},
         {1, 1},
         {BEGIN,
          {BFCT_FILL, 1, 0, 1, 4, 3, 1},
          {BFCT_FILL, 0, 0, 4, 4, 1, 1},
          {BFCT_FILL, 0, 1, 4, 1, 1, 3},
          END}},
        {-1,
         -1,
         {3, 3},
         {-1, -1},
         {BEGIN,
          {BFCT_FILL, 3, 3, -1, -1, 1, 1},
          {BFCT_FILL, 0, 3, 0, -1, 3, 1},
          {BFCT_FILL, 3, 0, -1, 0, 1, 3},
          END}},
        {4, 0, {0, 0}, {4, 0}, {BEGIN, {BFCT_FILL, 0, 0, 4, 0, 4, 4}, END}},
        {-3, -4, {0, 0}, {-3, -4}, {BEGIN, {BFCT_FILL, 0, 0, -3, -4, 4, 4}, END}},
    };
    for (const Case& c : cases)
    {
        const std::string what = "scroll(" + std::to_string(c.dx) + "," + std::to_string(c.dy) + ")";
        // A new window for each case, because the expected storage places hold only for a scroll
        // that starts from origin 0, 0.
        RecordingWindow window(4, 4, 0, 0);
        window.buffer.scroll(c.dx, c.dy);
        EXPECT_EQ(c.origin, window.buffer.getWrapOrigin()) << what;
        EXPECT_EQ(c.position, window.buffer.getPosition()) << what;
        EXPECT_EQ(c.calls, window.calls) << what;
        window.expectConsistent(what);
    }
}

TEST(ToroidalBufferTest, everyCellHoldsItsGridCellAfterEachMoveOfAWalk)
{
    // A non-square window walked in steps that wrap both origins, cross the
    // storage edges mid-strip and end in full refills, from a negative start.
    const std::pair<int, int> walk[] = {{1, 0}, {2, 1},  {-1, 2},  {3, -2}, {-4, -3}, {0, 3},
                                        {4, 4}, {-2, 0}, {5, 0},   {1, -1}, {0, 0},   {-3, 1},
                                        {2, 2}, {0, -3}, {-1, -1}, {6, -7}};
    // The same window serves the entire walk, so a strip missed at one step leaves old coordinates
    // in its cells and shows in the check that follows. With 5 by 4 cells, (4, 4) is a full refill
    // through its rows alone and (5, 0) through its columns.
    RecordingWindow window(5, 4, -7, -3);
    window.expectConsistent("start");
    int x = -7, y = -3;
    for (const auto& [dx, dy] : walk)
    {
        window.buffer.scroll(dx, dy);
        x += dx;
        y += dy;
        const std::string what = "after scroll(" + std::to_string(dx) + "," + std::to_string(dy) + ")";
        EXPECT_EQ(std::make_pair(x, y), window.buffer.getPosition()) << what;
        window.expectConsistent(what);
    }
}

TEST(ToroidalBufferTest, aMoveRefillsOnlyTheExposedCells)
{
    RecordingWindow window(6, 5, 10, 20);
    window.buffer.scroll(2, -1);
    unsigned area = 0;
    for (const Call& c : window.calls)
        area += c.w * c.h;
    // The new row has 6 cells and the two new columns add the 4 rows below it, 14 in all. Begin
    // and end calls have zero size and add nothing to the sum.
    EXPECT_EQ(2u * 4u + 1u * 6u, area);
    EXPECT_EQ(BEGIN, window.calls.front());
    EXPECT_EQ(END, window.calls.back());
}

TEST(ToroidalBufferTest, farJumpsRefillWholeWithoutOverflow)
{
    RecordingWindow window(4, 4, 1 << 24, 1 << 24);
    // From 16777216 this lands at -3, 5. The distance is far beyond the window, so one fill of all
    // 16 cells is expected between begin and end.
    window.buffer.scroll(-(1 << 24) - 3, -(1 << 24) + 5);
    ASSERT_EQ(3u, window.calls.size());
    // The outer parentheses are needed: the preprocessor would otherwise split the braced list at
    // its commas into extra macro arguments.
    EXPECT_EQ((Call{BFCT_FILL, 0, 0, -3, 5, 4, 4}), window.calls[1]);
    window.expectConsistent("far jump");
}

TEST(ToroidalBufferTest, misuseIsReportedAndStaysInsideTheStorage)
{
    RecordingWindow window(4, 4, 0, 0);
    testing::internal::CaptureStdout();
    // Column 4 is one past the last column of the window. The failed condition is printed to
    // standard output, which is captured for that reason, and the index returned must still be
    // below the 16 cells of storage.
    const unsigned index = window.buffer.getIterator(4, 0).getIndex();
    std::string reported = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, reported.find("rx < width_ && ry < height_")) << reported;
    EXPECT_LT(index, 16u);

    testing::internal::CaptureStdout();
    EXPECT_LT(window.buffer.getIterator(-1, 2).getIndex(), 16u);
    reported = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, reported.find("x - pos_x_ >= 0")) << reported;

    // Never given a size, so its width is still 0 when scroll is called.
    ToroidalBuffer empty;
    testing::internal::CaptureStdout();
    empty.scroll(1, 0);
    reported = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, reported.find("width_ != 0")) << reported;
}

TEST(ToroidalBufferTest, theFirstResetGoesToTheDoNothingCallbackAndAThrowPassesThrough)
{
    ToroidalBuffer buffer;
    buffer.setSize(3, 3);
    buffer.reset(5, 5); // no callback installed: nothing to see, nothing breaks
    buffer.setCallback([](terrain::BUFFERFILL_CALLBACK_TYPE type, unsigned, unsigned, int, int, unsigned,
                          unsigned, const ToroidalBuffer&) {
        if (type == BFCT_FILL)
            throw std::runtime_error("fill failed");
    });
    EXPECT_THROW(buffer.scroll(1, 0), std::runtime_error);
    // The position moves before the fill callback runs. After a throw the window therefore already
    // claims the new column, even though its fill did not complete.
    EXPECT_EQ(std::make_pair(6, 5), buffer.getPosition());
}
