/*
 * Builds a zlib stream by hand as one fixed-Huffman Deflate block, with no match search. At each
 * position the bytes either repeat from exactly one row up or one pixel back, or are written as a
 * literal. Tables holds the fixed codes for literals and, already joined with their extra bits,
 * for every match length; distanceCode does the same for the two distances used. BitWriter packs
 * everything least significant bit first. The zlib header opens the stream, and the Adler-32 of
 * the input, computed with libdeflate, closes it.
 */
#include "rowdeflate.h"

#include <libdeflate.h>

#include <array>

namespace morvex {

namespace {

// Deflate's fixed Huffman codes (RFC 1951, 3.2.6), bit-reversed for an LSB-first stream.
struct Code {
    uint32_t bits = 0;
    uint32_t length = 0;
};

// Deflate sends Huffman codes most significant bit first inside an LSB-first bit stream, so each
// code is stored reversed: 0x30 over 8 bits, the code for literal 0, becomes 0x0C.
uint32_t reversed(uint32_t code, uint32_t length)
{
    uint32_t r = 0;
    for (uint32_t i = 0; i < length; ++i)
        r |= ((code >> i) & 1u) << (length - 1 - i);
    return r;
}

// The fixed code's ranges: literals 0–143 take 8 bits from 0x30, 144–255 take 9 bits from 0x190,
// symbols 256–279 take 7 bits from 0, and 280–287 take 8 bits from 0xC0.
Code fixedCode(int symbol)
{
    if (symbol < 144)
        return {reversed(0x30u + uint32_t(symbol), 8), 8};
    if (symbol < 256)
        return {reversed(0x190u + uint32_t(symbol - 144), 9), 9};
    if (symbol < 280)
        return {reversed(uint32_t(symbol - 256), 7), 7};
    return {reversed(0xc0u + uint32_t(symbol - 280), 8), 8};
}

struct Tables {
    std::array<Code, 256> literal;
    std::array<Code, 259> length; // code and extra bits together, for lengths 3..258
    Tables()
    {
        for (int i = 0; i < 256; ++i)
            literal[size_t(i)] = fixedCode(i);
        static const int base[] = {3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31,
                                   35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
        static const int extra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
                                    3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
        // The largest base not above the length picks the symbol, and the extra bits, not
        // reversed, sit above the code. Length 13 has base 13, so it gets symbol 266, a 7-bit code
        // and one extra bit of 0, 8 bits in all. Entries 0 to 2 stay unused.
        for (int len = 3; len <= 258; ++len) {
            int c = 28;
            while (base[c] > len)
                --c;
            const Code sym = fixedCode(257 + c);
            length[size_t(len)] = {sym.bits | (uint32_t(len - base[c]) << sym.length), sym.length + uint32_t(extra[c])};
        }
    }
};

// A distance's code and extra bits together; distances 1 to 32768.
Code distanceCode(size_t distance)
{
    static const int base[] = {1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193,
                               257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
    int c = 29;
    while (size_t(base[c]) > distance)
        --c;
    // Codes 4 and up carry c/2-1 extra bits. For a 1000-byte row, c is 19 (base 769), giving 8
    // extra bits that hold 231 after the 5-bit reversed code. The distance must be at least 1.
    const int extra = c < 4 ? 0 : c / 2 - 1;
    return {reversed(uint32_t(c), 5) | (uint32_t(distance - size_t(base[c])) << 5), 5 + uint32_t(extra)};
}

class BitWriter {
public:
    explicit BitWriter(std::vector<uint8_t> &out) : m_out(out) {}
    // Appends the low `count` bits after those pending and writes out every complete byte, so
    // fewer than 8 bits stay pending between calls.
    void put(uint32_t bits, uint32_t count)
    {
        m_acc |= uint64_t(bits) << m_count;
        m_count += count;
        while (m_count >= 8) {
            m_out.push_back(uint8_t(m_acc));
            m_acc >>= 8;
            m_count -= 8;
        }
    }
    void flush()
    {
        // A partial last byte is padded with zero bits.
        if (m_count)
            m_out.push_back(uint8_t(m_acc));
        m_acc = 0;
        m_count = 0;
    }

private:
    std::vector<uint8_t> &m_out;
    uint64_t m_acc = 0;
    uint32_t m_count = 0;
};

// Counts bytes equal to the byte `distance` before them, up to 258, Deflate's longest match. The
// run may overlap itself, so with distance 1 a row of zeros matches right after its first literal.
// The caller makes sure p lies at least `distance` past the start of the data.
size_t runLength(const uint8_t *p, const uint8_t *end, size_t distance)
{
    const uint8_t *q = p;
    const uint8_t *limit = end - p > 258 ? p + 258 : end;
    while (q < limit && *q == *(q - distance))
        ++q;
    return size_t(q - p);
}

} // namespace

void rowDeflate(const uint8_t *data, size_t rows, size_t rowBytes, size_t pixelBytes, std::vector<uint8_t> &out)
{
    static const Tables tables;
    const size_t size = rows * rowBytes;
    out.clear();
    out.reserve(size / 8 + 64);
    out.push_back(0x78); // deflate, 32K window
    out.push_back(0x01); // fastest, no dictionary; the header is a multiple of 31
    BitWriter bits(out);
    bits.put(1, 1); // the last block
    bits.put(1, 2); // fixed codes
    // Distances of more than the window would not be understood.
    const bool above = rowBytes > 0 && rowBytes <= 32768 && rowBytes != pixelBytes;
    // Only these two distances are ever coded, so both codes are computed once.
    const Code pixelDistance = distanceCode(pixelBytes);
    const Code rowDistance = above ? distanceCode(rowBytes) : Code{};
    const uint8_t *const end = data + size;
    const uint8_t *p = data;
    while (p < end) {
        const size_t at = size_t(p - data);
        size_t best = 0;
        Code distance;
        // The row above is tried first and wins ties; the pixel before is tried only when that run
        // is short of 258, and it replaces the row-above run only if it is longer.
        if (above && at >= rowBytes) {
            best = runLength(p, end, rowBytes);
            distance = rowDistance;
        }
        if (best < 258 && at >= pixelBytes) {
            const size_t run = runLength(p, end, pixelBytes);
            if (run > best) {
                best = run;
                distance = pixelDistance;
            }
        }
        // Runs of 1 or 2 bytes go out as literals, since Deflate matches start at length 3.
        if (best >= 3) {
            const Code &length = tables.length[best];
            bits.put(length.bits, length.length);
            bits.put(distance.bits, distance.length);
            p += best;
        } else {
            const Code &literal = tables.literal[*p];
            bits.put(literal.bits, literal.length);
            ++p;
        }
    }
    // Symbol 256 ends the block.
    const Code end256 = fixedCode(256);
    bits.put(end256.bits, end256.length);
    bits.flush();
    // zlib's trailer is the Adler-32 of the uncompressed bytes, most significant byte first. With
    // no rows, the stream holds only the headers, the end code and Adler value 1.
    const uint32_t adler = libdeflate_adler32(1, data, size);
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(adler >> shift));
}

} // namespace morvex
