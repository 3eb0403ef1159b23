// The ZP coder and the JB2 context models are ported from DjVuLibre
// (ZPCodec.cpp, JB2EncodeCodec.cpp; Copyright (c) 2002 Leon Bottou and
// Yann Le Cun, (c) 2001 AT&T), GNU GPL version 2 or later, like the library
// the decoder links.

#include "jb2.h"

#include <algorithm>

namespace morvex {

namespace {

// The ZP-coder as DjVu decoders expect it: its probability table and adaptation.
struct ZpEntry {
    // `p` is added to the interval in encode; `m` is the level `a` must reach for a likely bit to
    // move the state to `up`.
    uint16_t p, m;
    // The next state after a likely bit (`up`) and after an unlikely one (`dn`).
    uint8_t up, dn;
};
// Each context byte is an index into this table, and its low bit is the context's likely bit
// value.
const ZpEntry kZpTable[256] = {
    {0x8000, 0x0000, 84, 145}, {0x8000, 0x0000, 3, 4}, {0x8000, 0x0000, 4, 3}, {0x6bbd, 0x10a5, 5, 1},
    {0x6bbd, 0x10a5, 6, 2}, {0x5d45, 0x1f28, 7, 3}, {0x5d45, 0x1f28, 8, 4}, {0x51b9, 0x2bd3, 9, 5},
    {0x51b9, 0x2bd3, 10, 6}, {0x4813, 0x36e3, 11, 7}, {0x4813, 0x36e3, 12, 8}, {0x3fd5, 0x408c, 13, 9},
    {0x3fd5, 0x408c, 14, 10}, {0x38b1, 0x48fd, 15, 11}, {0x38b1, 0x48fd, 16, 12}, {0x3275, 0x505d, 17, 13},
    {0x3275, 0x505d, 18, 14}, {0x2cfd, 0x56d0, 19, 15}, {0x2cfd, 0x56d0, 20, 16}, {0x2825, 0x5c71, 21, 17},
    {0x2825, 0x5c71, 22, 18}, {0x23ab, 0x615b, 23, 19}, {0x23ab, 0x615b, 24, 20}, {0x1f87, 0x65a5, 25, 21},
    {0x1f87, 0x65a5, 26, 22}, {0x1bbb, 0x6962, 27, 23}, {0x1bbb, 0x6962, 28, 24}, {0x1845, 0x6ca2, 29, 25},
    {0x1845, 0x6ca2, 30, 26}, {0x1523, 0x6f74, 31, 27}, {0x1523, 0x6f74, 32, 28}, {0x1253, 0x71e6, 33, 29},
    {0x1253, 0x71e6, 34, 30}, {0x0fcf, 0x7404, 35, 31}, {0x0fcf, 0x7404, 36, 32}, {0x0d95, 0x75d6, 37, 33},
    {0x0d95, 0x75d6, 38, 34}, {0x0b9d, 0x7768, 39, 35}, {0x0b9d, 0x7768, 40, 36}, {0x09e3, 0x78c2, 41, 37},
    {0x09e3, 0x78c2, 42, 38}, {0x0861, 0x79ea, 43, 39}, {0x0861, 0x79ea, 44, 40}, {0x0711, 0x7ae7, 45, 41},
    {0x0711, 0x7ae7, 46, 42}, {0x05f1, 0x7bbe, 47, 43}, {0x05f1, 0x7bbe, 48, 44}, {0x04f9, 0x7c75, 49, 45},
    {0x04f9, 0x7c75, 50, 46}, {0x0425, 0x7d0f, 51, 47}, {0x0425, 0x7d0f, 52, 48}, {0x0371, 0x7d91, 53, 49},
    {0x0371, 0x7d91, 54, 50}, {0x02d9, 0x7dfe, 55, 51}, {0x02d9, 0x7dfe, 56, 52}, {0x0259, 0x7e5a, 57, 53},
    {0x0259, 0x7e5a, 58, 54}, {0x01ed, 0x7ea6, 59, 55}, {0x01ed, 0x7ea6, 60, 56}, {0x0193, 0x7ee6, 61, 57},
    {0x0193, 0x7ee6, 62, 58}, {0x0149, 0x7f1a, 63, 59}, {0x0149, 0x7f1a, 64, 60}, {0x010b, 0x7f45, 65, 61},
    {0x010b, 0x7f45, 66, 62}, {0x00d5, 0x7f6b, 67, 63}, {0x00d5, 0x7f6b, 68, 64}, {0x00a5, 0x7f8d, 69, 65},
    {0x00a5, 0x7f8d, 70, 66}, {0x007b, 0x7faa, 71, 67}, {0x007b, 0x7faa, 72, 68}, {0x0057, 0x7fc3, 73, 69},
    {0x0057, 0x7fc3, 74, 70}, {0x003b, 0x7fd7, 75, 71}, {0x003b, 0x7fd7, 76, 72}, {0x0023, 0x7fe7, 77, 73},
    {0x0023, 0x7fe7, 78, 74}, {0x0013, 0x7ff2, 79, 75}, {0x0013, 0x7ff2, 80, 76}, {0x0007, 0x7ffa, 81, 77},
    {0x0007, 0x7ffa, 82, 78}, {0x0001, 0x7fff, 81, 79}, {0x0001, 0x7fff, 82, 80}, {0x5695, 0x0000, 9, 85},
    {0x24ee, 0x0000, 86, 226}, {0x8000, 0x0000, 5, 6}, {0x0d30, 0x0000, 88, 176}, {0x481a, 0x0000, 89, 143},
    {0x0481, 0x0000, 90, 138}, {0x3579, 0x0000, 91, 141}, {0x017a, 0x0000, 92, 112}, {0x24ef, 0x0000, 93, 135},
    {0x007b, 0x0000, 94, 104}, {0x1978, 0x0000, 95, 133}, {0x0028, 0x0000, 96, 100}, {0x10ca, 0x0000, 97, 129},
    {0x000d, 0x0000, 82, 98}, {0x0b5d, 0x0000, 99, 127}, {0x0034, 0x0000, 76, 72}, {0x078a, 0x0000, 101, 125},
    {0x00a0, 0x0000, 70, 102}, {0x050f, 0x0000, 103, 123}, {0x0117, 0x0000, 66, 60}, {0x0358, 0x0000, 105, 121},
    {0x01ea, 0x0000, 106, 110}, {0x0234, 0x0000, 107, 119}, {0x0144, 0x0000, 66, 108}, {0x0173, 0x0000, 109, 117},
    {0x0234, 0x0000, 60, 54}, {0x00f5, 0x0000, 111, 115}, {0x0353, 0x0000, 56, 48}, {0x00a1, 0x0000, 69, 113},
    {0x05c5, 0x0000, 114, 134}, {0x011a, 0x0000, 65, 59}, {0x03cf, 0x0000, 116, 132}, {0x01aa, 0x0000, 61, 55},
    {0x0285, 0x0000, 118, 130}, {0x0286, 0x0000, 57, 51}, {0x01ab, 0x0000, 120, 128}, {0x03d3, 0x0000, 53, 47},
    {0x011a, 0x0000, 122, 126}, {0x05c5, 0x0000, 49, 41}, {0x00ba, 0x0000, 124, 62}, {0x08ad, 0x0000, 43, 37},
    {0x007a, 0x0000, 72, 66}, {0x0ccc, 0x0000, 39, 31}, {0x01eb, 0x0000, 60, 54}, {0x1302, 0x0000, 33, 25},
    {0x02e6, 0x0000, 56, 50}, {0x1b81, 0x0000, 29, 131}, {0x045e, 0x0000, 52, 46}, {0x24ef, 0x0000, 23, 17},
    {0x0690, 0x0000, 48, 40}, {0x2865, 0x0000, 23, 15}, {0x09de, 0x0000, 42, 136}, {0x3987, 0x0000, 137, 7},
    {0x0dc8, 0x0000, 38, 32}, {0x2c99, 0x0000, 21, 139}, {0x10ca, 0x0000, 140, 172}, {0x3b5f, 0x0000, 15, 9},
    {0x0b5d, 0x0000, 142, 170}, {0x5695, 0x0000, 9, 85}, {0x078a, 0x0000, 144, 168}, {0x8000, 0x0000, 141, 248},
    {0x050f, 0x0000, 146, 166}, {0x24ee, 0x0000, 147, 247}, {0x0358, 0x0000, 148, 164}, {0x0d30, 0x0000, 149, 197},
    {0x0234, 0x0000, 150, 162}, {0x0481, 0x0000, 151, 95}, {0x0173, 0x0000, 152, 160}, {0x017a, 0x0000, 153, 173},
    {0x00f5, 0x0000, 154, 158}, {0x007b, 0x0000, 155, 165}, {0x00a1, 0x0000, 70, 156}, {0x0028, 0x0000, 157, 161},
    {0x011a, 0x0000, 66, 60}, {0x000d, 0x0000, 81, 159}, {0x01aa, 0x0000, 62, 56}, {0x0034, 0x0000, 75, 71},
    {0x0286, 0x0000, 58, 52}, {0x00a0, 0x0000, 69, 163}, {0x03d3, 0x0000, 54, 48}, {0x0117, 0x0000, 65, 59},
    {0x05c5, 0x0000, 50, 42}, {0x01ea, 0x0000, 167, 171}, {0x08ad, 0x0000, 44, 38}, {0x0144, 0x0000, 65, 169},
    {0x0ccc, 0x0000, 40, 32}, {0x0234, 0x0000, 59, 53}, {0x1302, 0x0000, 34, 26}, {0x0353, 0x0000, 55, 47},
    {0x1b81, 0x0000, 30, 174}, {0x05c5, 0x0000, 175, 193}, {0x24ef, 0x0000, 24, 18}, {0x03cf, 0x0000, 177, 191},
    {0x2b74, 0x0000, 178, 222}, {0x0285, 0x0000, 179, 189}, {0x201d, 0x0000, 180, 218}, {0x01ab, 0x0000, 181, 187},
    {0x1715, 0x0000, 182, 216}, {0x011a, 0x0000, 183, 185}, {0x0fb7, 0x0000, 184, 214}, {0x00ba, 0x0000, 69, 61},
    {0x0a67, 0x0000, 186, 212}, {0x01eb, 0x0000, 59, 53}, {0x06e7, 0x0000, 188, 210}, {0x02e6, 0x0000, 55, 49},
    {0x0496, 0x0000, 190, 208}, {0x045e, 0x0000, 51, 45}, {0x030d, 0x0000, 192, 206}, {0x0690, 0x0000, 47, 39},
    {0x0206, 0x0000, 194, 204}, {0x09de, 0x0000, 41, 195}, {0x0155, 0x0000, 196, 202}, {0x0dc8, 0x0000, 37, 31},
    {0x00e1, 0x0000, 198, 200}, {0x2b74, 0x0000, 199, 243}, {0x0094, 0x0000, 72, 64}, {0x201d, 0x0000, 201, 239},
    {0x0188, 0x0000, 62, 56}, {0x1715, 0x0000, 203, 237}, {0x0252, 0x0000, 58, 52}, {0x0fb7, 0x0000, 205, 235},
    {0x0383, 0x0000, 54, 48}, {0x0a67, 0x0000, 207, 233}, {0x0547, 0x0000, 50, 44}, {0x06e7, 0x0000, 209, 231},
    {0x07e2, 0x0000, 46, 38}, {0x0496, 0x0000, 211, 229}, {0x0bc0, 0x0000, 40, 34}, {0x030d, 0x0000, 213, 227},
    {0x1178, 0x0000, 36, 28}, {0x0206, 0x0000, 215, 225}, {0x19da, 0x0000, 30, 22}, {0x0155, 0x0000, 217, 223},
    {0x24ef, 0x0000, 26, 16}, {0x00e1, 0x0000, 219, 221}, {0x320e, 0x0000, 20, 220}, {0x0094, 0x0000, 71, 63},
    {0x432a, 0x0000, 14, 8}, {0x0188, 0x0000, 61, 55}, {0x447d, 0x0000, 14, 224}, {0x0252, 0x0000, 57, 51},
    {0x5ece, 0x0000, 8, 2}, {0x0383, 0x0000, 53, 47}, {0x8000, 0x0000, 228, 87}, {0x0547, 0x0000, 49, 43},
    {0x481a, 0x0000, 230, 246}, {0x07e2, 0x0000, 45, 37}, {0x3579, 0x0000, 232, 244}, {0x0bc0, 0x0000, 39, 33},
    {0x24ef, 0x0000, 234, 238}, {0x1178, 0x0000, 35, 27}, {0x1978, 0x0000, 138, 236}, {0x19da, 0x0000, 29, 21},
    {0x2865, 0x0000, 24, 16}, {0x24ef, 0x0000, 25, 15}, {0x3987, 0x0000, 240, 8}, {0x320e, 0x0000, 19, 241},
    {0x2c99, 0x0000, 22, 242}, {0x432a, 0x0000, 13, 7}, {0x3b5f, 0x0000, 16, 10}, {0x447d, 0x0000, 13, 245},
    {0x5695, 0x0000, 10, 2}, {0x5ece, 0x0000, 7, 1}, {0x8000, 0x0000, 244, 83}, {0x8000, 0x0000, 249, 250},
    {0x5695, 0x0000, 10, 2}, {0x481a, 0x0000, 89, 143}, {0x481a, 0x0000, 230, 246},
};

// Binary arithmetic coder: `a` is the interval's width, `subend` its low end, and `buffer` holds
// the last 24 bits not yet settled by a carry, with `nrun` counting the bits still pending. Bits
// go out through outBit, which drops the first `delay` of them.
class ZpEncoder {
public:
    // A likely bit whose interval stays under 0x8000 only widens `a`; anything else adapts the
    // context and may shift bits out.
    void encode(int bit, uint8_t &ctx)
    {
        const unsigned z = a + kZpTable[ctx].p;
        if (bit != (ctx & 1))
            encodeLps(ctx, z);
        else if (z >= 0x8000)
            encodeMps(ctx, z);
        else
            a = z;
    }

    // Called once, after the last encode: rounds `subend` up, shifts until the buffer is all ones
    // and `subend` is empty, settles the pending run and pads the last byte with ones.
    QByteArray finish()
    {
        if (subend > 0x8000)
            subend = 0x10000;
        else if (subend > 0)
            subend = 0x8000;
        while (buffer != 0xffffff || subend) {
            shiftOut(1 - (subend >> 15));
            subend = uint16_t(subend << 1);
        }
        outBit(1);
        while (nrun-- > 0)
            outBit(0);
        nrun = 0;
        // outBit resets `scount` to 0 when a byte completes, so this ends exactly at a byte
        // boundary; bits still inside `delay` are swallowed without counting.
        while (scount > 0)
            outBit(1);
        return out;
    }

private:
    void encodeMps(uint8_t &ctx, unsigned z)
    {
        // `z` is capped at 0x6000 plus a quarter of `z + a`.
        const unsigned d = 0x6000 + ((z + a) >> 2);
        if (z > d)
            z = d;
        if (a >= kZpTable[ctx].m)
            ctx = kZpTable[ctx].up;
        a = z;
        // One doubling is enough here: `a` starts below 0x8000 and `p` is at most 0x8000, so the
        // cap keeps `z` at or under 0xBFFF, and doubling it modulo 0x10000 gives at most 0x7FFE.
        if (a >= 0x8000) {
            shiftOut(1 - (subend >> 15));
            subend = uint16_t(subend << 1);
            a = uint16_t(a << 1);
        }
    }

    void encodeLps(uint8_t &ctx, unsigned z)
    {
        const unsigned d = 0x6000 + ((z + a) >> 2);
        if (z > d)
            z = d;
        ctx = kZpTable[ctx].dn;
        // The unlikely bit takes the upper part of the interval: its complement is added to both
        // `subend` and `a`, and shifting repeats until `a` is back under 0x8000.
        z = 0x10000 - z;
        subend += z;
        a += z;
        while (a >= 0x8000) {
            shiftOut(1 - (subend >> 15));
            subend = uint16_t(subend << 1);
            a = uint16_t(a << 1);
        }
    }

    // `b` is what spilled above the 24 kept bits. A 1 settles the pending run as a 1 followed by
    // zeros, 0xff as a 0 followed by ones; anything else leaves the bit pending, counted in
    // `nrun`.
    void shiftOut(unsigned b)
    {
        buffer = (buffer << 1) + b;
        b = buffer >> 24;
        buffer &= 0xffffff;
        if (b == 1) {
            outBit(1);
            while (nrun-- > 0)
                outBit(0);
            nrun = 0;
        } else if (b == 0xff) {
            outBit(0);
            while (nrun-- > 0)
                outBit(1);
            nrun = 0;
        } else {
            ++nrun;
        }
    }

    void outBit(unsigned bit)
    {
        // The first 25 bits produced never reach the output.
        if (delay > 0) {
            --delay;
            return;
        }
        // Bits are packed most significant first.
        byte = uint8_t((byte << 1) | bit);
        if (++scount == 8) {
            out.append(char(byte));
            scount = 0;
            byte = 0;
        }
    }

    // `buffer` starts as 24 ones, the same state finish shifts back to before it ends.
    unsigned a = 0, subend = 0, buffer = 0xffffff, nrun = 0;
    uint8_t byte = 0, scount = 0, delay = 25;
    QByteArray out;
};

// Record types are coded as numbers in [StartOfData, EndOfData].
enum Record {
    StartOfData = 0, NewMark = 1, NewMarkLibraryOnly = 2, MatchedCopy = 7,
    RequiredDictOrReset = 9, EndOfData = 11
};
// Bounds for the sizes, counts and offsets given to codeNum.
constexpr int kBigPositive = 262142;
constexpr int kBigNegative = -262143;
constexpr int kCellChunk = 20000; // the number coder's tree is reset past this many cells

// The JB2 coder's state, as the decoder keeps it: number contexts in a growing
// binary tree, the running position of the last blit, the shape library.
class Jb2Encoder {
public:
    // The number tree starts with cell 0 alone, so a zero root or child link means not yet
    // created.
    Jb2Encoder() { resetNumbers(); }

    // Record types have their own tree, rooted at `recordType`.
    void record(int type) { codeNum(type, StartOfData, EndOfData, recordType); }

    // jb2Page calls this before start; it sets `librarySize` so that the page's new shapes are
    // numbered after the inherited ones.
    void requireDictionary(int shapes)
    {
        record(RequiredDictOrReset);
        codeNum(shapes, 0, kBigPositive, inheritedCount);
        librarySize = shapes;
    }

    // Codes the page size and a zero refinement flag, then sets up placement. `lastLeft` is width
    // + 1, so the first blit on the page starts a new row, measured from the top-left corner
    // (`lastRowLeft` 0, `lastRowBottom` the height).
    void start(int width, int height)
    {
        record(StartOfData);
        codeNum(width, 0, kBigPositive, imageSize);
        codeNum(height, 0, kBigPositive, imageSize);
        zp.encode(0, refinementFlag);
        rows = height;
        lastLeft = 1 + width;
        lastRowLeft = 0;
        lastRowBottom = height;
        lastRight = 0;
        fillShortList(lastRowBottom);
    }

    // After a record: the decoder resets its number tree on the same signal.
    void maybeReset()
    {
        if (cells > kCellChunk) {
            record(RequiredDictOrReset);
            resetNumbers();
        }
    }

    // Size first, then the bitmap pixel by pixel; raising `librarySize` widens the range of later
    // match indices to include this shape.
    void newShape(const ShapeBitmap &s)
    {
        codeNum(s.width, 0, kBigPositive, absSizeX);
        codeNum(s.height, 0, kBigPositive, absSizeY);
        codeDirectly(s);
        ++librarySize;
    }

    // With one shape in the library the range is [0, 0], and codeNum codes no bit at all.
    void matchIndex(int libno) { codeNum(libno, 0, librarySize - 1, matchIndexCtx); }

    // `left`, `top` on the page, rows top down; the coder counts rows from the bottom.
    void location(int left, int top, int width, int height)
    {
        // Coordinates become 1-based and counted from the bottom: with 100 rows, a 20-row box at
        // top 10 has bottom 71 and top 90.
        const int l = left + 1;
        const int bottom = rows - (top + height) + 1;
        const int right = l + width - 1;
        const int t = bottom + height - 1;
        // A box that starts left of the previous one begins a new row and is placed from that
        // row's first box; otherwise it is placed from the previous box's right edge and bottom.
        const bool newRow = l < lastLeft;
        zp.encode(newRow, offsetType);
        if (newRow) {
            codeNum(l - lastRowLeft, kBigNegative, kBigPositive, relLocXLast);
            codeNum(t - lastRowBottom, kBigNegative, kBigPositive, relLocYLast);
            lastLeft = lastRowLeft = l;
            lastRight = right;
            lastBottom = lastRowBottom = bottom;
            fillShortList(bottom);
        } else {
            codeNum(l - lastRight, kBigNegative, kBigPositive, relLocXCurrent);
            codeNum(bottom - lastBottom, kBigNegative, kBigPositive, relLocYCurrent);
            lastLeft = l;
            lastRight = right;
            // The next box in the row is measured from the median of the last three bottoms, so
            // one descender does not move the reference.
            lastBottom = updateShortList(bottom);
        }
    }

    QByteArray finish()
    {
        record(EndOfData);
        return zp.finish();
    }

private:
    // A number in [low, high]: its sign, then its magnitude's bits, each decided in a
    // context of the tree below `ctx`.
    void codeNum(int v, int low, int high, int &ctx)
    {
        // Sign, then magnitude. Worked for v = 5 in [0, big]: the sign decision (cutoff 0) is
        // certain and not coded; cutoffs 1, 3 give 1, 1 and 7 gives 0, which sets range 4 and
        // cutoff 5; then 5 gives 1 (cutoff 6) and 6 gives 0 (cutoff 5), where range reaches 1.
        // Five bits are coded, each in its own cell of the tree.
        int parent = -1; // the cell whose decision led here; -1: `ctx` itself
        bool side = false;
        bool negative = false;
        int cutoff = 0;
        for (int phase = 1, range = -1; range != 1;) {
            int cell = parent < 0 ? ctx : side ? right[size_t(parent)] : left[size_t(parent)];
            // Cells are made on first use, so the tree grows only along the paths of numbers
            // actually coded; `cells` counts them for maybeReset.
            if (!cell) {
                cell = cells++;
                bit.push_back(0);
                left.push_back(0);
                right.push_back(0);
                (parent < 0 ? ctx : side ? right[size_t(parent)] : left[size_t(parent)]) = cell;
            }
            const bool decision = v >= cutoff;
            // A decision is coded only if both answers lie in [low, high]; otherwise the decoder
            // already knows it.
            if (low < cutoff && high >= cutoff)
                zp.encode(decision, bit[size_t(cell)]);
            parent = cell;
            side = decision;
            switch (phase) {
            case 1:
                // A negative value is coded as -v-1 in the mirrored range, so the rest works on a
                // value of zero or more.
                negative = !decision;
                if (negative) {
                    v = -v - 1;
                    const int temp = -low - 1;
                    low = -high - 1;
                    high = temp;
                }
                phase = 2;
                // Phase 2 doubles the cutoff plus one (1, 3, 7, 15, ...) until the value falls
                // below it, which fixes the magnitude's size.
                cutoff = 1;
                break;
            case 2:
                if (!decision) {
                    phase = 3;
                    range = (cutoff + 1) / 2;
                    if (range == 1)
                        cutoff = 0;
                    else
                        cutoff -= range / 2;
                } else {
                    cutoff += cutoff + 1;
                }
                break;
            // Phase 3 halves the range around the cutoff until it is 1; the final cutoff is the
            // value.
            case 3:
                range /= 2;
                if (range != 1)
                    cutoff += decision ? range / 2 : -(range / 2);
                else if (!decision)
                    --cutoff;
                break;
            }
        }
    }

    // Only the number tree and its roots start over; the bitmap contexts, the refinement flag and
    // the offset-type context keep their learned state.
    void resetNumbers()
    {
        recordType = matchIndexCtx = absSizeX = absSizeY = imageSize = inheritedCount = 0;
        relLocXCurrent = relLocXLast = relLocYCurrent = relLocYLast = 0;
        bit.assign(1, 0);
        left.assign(1, 0);
        right.assign(1, 0);
        cells = 1;
    }

    void fillShortList(int v)
    {
        shortList[0] = shortList[1] = shortList[2] = v;
        shortPos = 0;
    }

    // Returns the median of the three most recent bottoms: 10, 12 and 30 give 12.
    int updateShortList(int v)
    {
        if (++shortPos == 3)
            shortPos = 0;
        int *s = shortList;
        s[shortPos] = v;
        return s[0] >= s[1] ? (s[0] > s[2] ? (s[1] >= s[2] ? s[1] : s[2]) : s[0])
                            : (s[0] < s[2] ? (s[1] >= s[2] ? s[2] : s[1]) : s[0]);
    }

    // Each pixel from the ten coded before it nearby: two rows above, two to the left.
    void codeDirectly(const ShapeBitmap &s)
    {
        const int w = s.width;
        // Pixels left of, right of or above the shape read as 0.
        auto px = [&](int x, int y) -> int { return x >= 0 && y >= 0 && x < w ? s.at(x, y) : 0; };
        for (int y = 0; y < s.height; ++y)
            for (int x = 0; x < w; ++x) {
                // Ten neighbours, one bit each, give 1024 contexts; a shape whose only black
                // neighbour is the pixel to the left uses context 1.
                const int ctx = px(x - 1, y - 2) << 9 | px(x, y - 2) << 8 | px(x + 1, y - 2) << 7
                                | px(x - 2, y - 1) << 6 | px(x - 1, y - 1) << 5 | px(x, y - 1) << 4
                                | px(x + 1, y - 1) << 3 | px(x + 2, y - 1) << 2 | px(x - 2, y) << 1 | px(x - 1, y);
                zp.encode(s.at(x, y), direct[ctx]);
            }
    }

    ZpEncoder zp;
    // The adaptive state of each tree cell, indexed like `left` and `right`, which hold its
    // children (0: none).
    std::vector<uint8_t> bit;
    std::vector<int> left, right;
    int cells = 1;
    int recordType = 0, matchIndexCtx = 0, absSizeX = 0, absSizeY = 0, imageSize = 0, inheritedCount = 0;
    int relLocXCurrent = 0, relLocXLast = 0, relLocYCurrent = 0, relLocYLast = 0;
    uint8_t refinementFlag = 0, offsetType = 0;
    uint8_t direct[1024] = {};
    int librarySize = 0;
    int rows = 0;
    int lastLeft = 0, lastRight = 0, lastBottom = 0, lastRowLeft = 0, lastRowBottom = 0;
    int shortList[3] = {};
    int shortPos = 0;
};

} // namespace

// Bounding box of the set pixels; a shape with none gives width 0, which jb2Page treats as drawing
// nothing.
InkBox inkBox(const ShapeBitmap &s)
{
    int x0 = s.width, y0 = s.height, x1 = -1, y1 = -1;
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x)
            if (s.at(x, y))
                x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    if (x1 < 0)
        return {0, 0, 0, 0};
    return {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

// A shape library alone: a 0×0 page whose shapes are all library-only records, with no locations.
QByteArray jb2Dictionary(const std::vector<ShapeBitmap> &shapes)
{
    Jb2Encoder jb2;
    jb2.start(0, 0);
    for (const ShapeBitmap &s : shapes) {
        jb2.record(NewMarkLibraryOnly);
        jb2.newShape(s);
        jb2.maybeReset();
    }
    return jb2.finish();
}

// Blit shapes below the dictionary size index `dictionary`; the rest index `own` after subtracting
// that size.
QByteArray jb2Page(int width, int height, const std::vector<ShapeBitmap> &dictionary,
                   const std::vector<ShapeBitmap> &own, const std::vector<ShapeBlit> &blits)
{
    Jb2Encoder jb2;
    const int inherited = int(dictionary.size());
    if (inherited > 0)
        jb2.requireDictionary(inherited);
    jb2.start(width, height);
    // A page's own shape enters the library where it is first laid.
    std::vector<int> libraryIndex(own.size(), -1);
    // Width -1 marks a box not yet computed, apart from width 0 for a shape without ink.
    const InkBox unknown{0, 0, -1, -1};
    std::vector<InkBox> ownBoxes(own.size(), unknown);
    std::vector<InkBox> dictionaryBoxes(dictionary.size(), unknown);
    int next = inherited;
    for (const ShapeBlit &b : blits) {
        // Ink boxes are computed on first use and reused for later blits of the same shape.
        const bool fromDictionary = b.shape < inherited;
        const size_t k = size_t(fromDictionary ? b.shape : b.shape - inherited);
        const ShapeBitmap &s = fromDictionary ? dictionary[k] : own[k];
        InkBox &box = fromDictionary ? dictionaryBoxes[k] : ownBoxes[k];
        if (box.width < 0)
            box = inkBox(s);
        if (box.width == 0)
            continue; // draws nothing
        const int libno = fromDictionary ? b.shape : libraryIndex[k];
        // Clipping at the left: left -3 on a 10-wide shape keeps columns 3 to 9 at left 0. At the
        // bottom: on a 100-row page, top 95 keeps 5 rows. The part is coded as a new mark of its
        // own and is not entered in `libraryIndex`, so a later blit of the same shape does not
        // match it.
        if (b.left < 0 || b.top + s.height > height) {
            // Decoders hold a blit's left and bottom unsigned, its library shape's
            // frame included: a shape reaching past the page's left or bottom edge
            // goes as the part of it on the page.
            const int x0 = std::max(0, -b.left), y1 = std::min(s.height, height - b.top);
            if (x0 >= s.width || y1 <= 0)
                continue;
            ShapeBitmap part{s.width - x0, y1, {}};
            part.bits.resize(size_t(part.width) * size_t(part.height));
            for (int y = 0; y < part.height; ++y)
                std::copy_n(&s.bits[size_t(y) * size_t(s.width) + size_t(x0)], part.width, &part.bits[size_t(y) * size_t(part.width)]);
            jb2.record(NewMark);
            jb2.newShape(part);
            // Keeps `next` equal to the coder's library size, which newShape has just raised.
            ++next;
            jb2.location(b.left + x0, b.top, part.width, part.height);
            jb2.maybeReset();
            continue;
        }
        if (libno >= 0) {
            // A copy is placed by its library shape's ink, not by its frame.
            jb2.record(MatchedCopy);
            jb2.matchIndex(libno);
            jb2.location(b.left + box.left, b.top + box.top, box.width, box.height);
        } else {
            jb2.record(NewMark);
            jb2.newShape(s);
            // Later blits of this shape become matched copies of this index.
            libraryIndex[k] = next++;
            jb2.location(b.left, b.top, s.width, s.height);
        }
        // Checked only between records, where the decoder looks for a reset.
        jb2.maybeReset();
    }
    return jb2.finish();
}

} // namespace morvex
