// Row kernels: the plain versions, SSE2 and AVX2 versions of the same arithmetic.
//
// Calibration without branches: min(65535, p) keeps NaN (minpd returns its second operand
// when either is NaN) and caps every product at 65535; the truncating conversion to int32
// then gives 0x80000000, whose low 16 bits are 0, for NaN and for everything at or below
// -2^31, and the exact integer for all products in between.
//
// Flash filter in 16 bits: row - above > t  <=>  row > above + t, and with a saturating
// add no sum above 65535 can be exceeded; the mean is floor((a + b) / 2) = (a & b) +
// ((a ^ b) >> 1), which never leaves 16 bits.
#include "imagefind/pixel_kernels.h"

#include <cmath>

#if defined(__x86_64__)
#include <immintrin.h>
#define PIXEL_X86 1
#endif

namespace pixel {

// Worked values: 1000 * 1.5 gives 1500, and 70000 * 1.0 gives 0xFFFF. 100 * -2.0 gives -200, whose
// low 16 bits are 65336. NaN, for example 0 times an infinite factor, gives 0.
uint16_t CalibratedValue(uint16_t value, double factor) {
    const double v = value * factor;
    int64_t t;
    if (std::isnan(v))
        t = 0;
    else if (v >= 65535.0)
        t = 0xFFFF;
    else if (v <= -2147483648.0)
        t = 0;
    else
        t = int64_t(v);
    // The low 16 bits of the two's complement value match what the vector variants pack from their
    // int32 results.
    return uint16_t(t & 0xFFFF);
}

namespace {

void CalibratePlain(uint16_t* values, const double* factors, int count) {
    for (int i = 0; i < count; ++i) values[i] = CalibratedValue(values[i], factors[i]);
}

// The difference is taken in int, so a row value below its upper neighbour is never replaced. The
// mean also cannot overflow.
void DeFlashPlain(uint16_t* row, const uint16_t* above, const uint16_t* below, int count,
                  uint16_t threshold) {
    for (int i = 0; i < count; ++i)
        if (int(row[i]) - int(above[i]) > int(threshold))
            row[i] = uint16_t((below[i] + above[i]) >> 1);
}

// Marker words are 0xFFF1 ... 0xFFFF.
constexpr uint16_t MARKER_LIMIT = 0xFFF0;  // words above it are markers

// Only even indices are examined, so a marker at an odd index is skipped.
int NextMarkerPlain(const uint16_t* words, int from, int end) {
    for (int i = from; i < end; i += 2)
        if (words[i] > MARKER_LIMIT) return i;
    return end;
}

// The maximum starts at *maximum, so it carries across rows. A count of zero leaves both outputs
// unchanged.
void RowStatsPlain(const uint16_t* row, int count, uint16_t* maximum, uint64_t* sum) {
    uint16_t m = *maximum;
    uint64_t s = 0;
    for (int i = 0; i < count; ++i) {
        if (row[i] > m) m = row[i];
        s += row[i];
    }
    *maximum = m;
    *sum += s;
}

#ifdef PIXEL_X86

// Steps of eight values a 32-bit lane sum can take without overflowing: two values of at
// most 65535 per lane and step.
constexpr int SUM_STEPS = 32768;

// Four int32 (low 16 bits wanted) pairs to eight u16: sign-extend the low half, then the
// saturating pack is exact.
inline __m128i LowHalves(__m128i a, __m128i b) {
    // Shifting left by 16 and then arithmetically right sign-extends the low 16 bits, so the
    // signed pack never saturates. For example, 0x80000000 becomes 0, and -200 stays -200, which
    // is packed as 0xFF38 (65336), the same as the plain variant.
    a = _mm_srai_epi32(_mm_slli_epi32(a, 16), 16);
    b = _mm_srai_epi32(_mm_slli_epi32(b, 16), 16);
    return _mm_packs_epi32(a, b);
}

// Converting to double is exact for values up to 65535. The cap must be the first operand of
// minpd, so that a NaN product reaches the conversion instead of becoming 65535.
inline __m128i Calibrate2(__m128i v32, const double* f, __m128d cap) {
    // v32 holds two int32 in its low half.
    const __m128d p = _mm_mul_pd(_mm_cvtepi32_pd(v32), _mm_loadu_pd(f));
    return _mm_cvttpd_epi32(_mm_min_pd(cap, p));
}

inline __m128i Calibrate4(__m128i v32, const double* f, __m128d cap) {
    const __m128i lo = Calibrate2(v32, f, cap);
    // The upper two int32 are shifted down by eight bytes. The two results are joined low half
    // first, keeping the order of the values.
    const __m128i hi = Calibrate2(_mm_srli_si128(v32, 8), f + 2, cap);
    return _mm_unpacklo_epi64(lo, hi);
}

// Eight values are zero-extended into two groups of four int32 per step. The last count % 8
// values, or all of them when count < 8, go through the plain loop.
void CalibrateSse2(uint16_t* values, const double* factors, int count) {
    const __m128d cap = _mm_set1_pd(65535.0);
    const __m128i zero = _mm_setzero_si128();
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + i));
        const __m128i a = Calibrate4(_mm_unpacklo_epi16(v, zero), factors + i, cap);
        const __m128i b = Calibrate4(_mm_unpackhi_epi16(v, zero), factors + i + 4, cap);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(values + i), LowHalves(a, b));
    }
    CalibratePlain(values + i, factors + i, count - i);
}

inline __m128i DeFlash8(__m128i row, __m128i above, __m128i below, __m128i t) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i limit = _mm_adds_epu16(above, t);
    // The saturating subtraction is zero exactly when row <= above + t (itself saturated). For
    // example, with above 65500 and t 100 the limit is 65535, so the row is kept, just as row -
    // above <= 35 keeps it in the plain loop.
    const __m128i keep = _mm_cmpeq_epi16(_mm_subs_epu16(row, limit), zero);
    const __m128i mean =
        _mm_add_epi16(_mm_and_si128(above, below), _mm_srli_epi16(_mm_xor_si128(above, below), 1));
    return _mm_or_si128(_mm_and_si128(keep, row), _mm_andnot_si128(keep, mean));
}

void DeFlashSse2(uint16_t* row, const uint16_t* above, const uint16_t* below, int count,
                 uint16_t threshold) {
    // The threshold is only reinterpreted as int16, with its bits unchanged, so thresholds above
    // 32767 compare as unsigned.
    const __m128i t = _mm_set1_epi16(int16_t(threshold));
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        __m128i* r = reinterpret_cast<__m128i*>(row + i);
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(below + i));
        _mm_storeu_si128(r, DeFlash8(_mm_loadu_si128(r), a, b, t));
    }
    DeFlashPlain(row + i, above + i, below + i, count - i, threshold);
}

// The subtraction is nonzero only for words above 0xFFF0. The byte mask 0x3333 keeps the words at
// even offsets 0, 2, 4 and 6; since from is even and the step is 8, these are the even indices.
int NextMarkerSse2(const uint16_t* words, int from, int end) {
    const __m128i limit = _mm_set1_epi16(int16_t(MARKER_LIMIT));
    const __m128i zero = _mm_setzero_si128();
    int i = from;
    for (; i + 8 <= end; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words + i));
        // Bytes of the first word of each unit whose word exceeds the limit.
        const int hits = ~_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_subs_epu16(v, limit), zero)) & 0x3333;
        // For a marker at word 4 of the step, its bytes 8 and 9 set bits 8 and 9, so ctz gives 8
        // and the word offset is 4. A marker at word 3 alone sets no kept bit.
        if (hits) return i + __builtin_ctz(unsigned(hits)) / 2;
    }
    return NextMarkerPlain(words, i, end);
}

// SSE2 has no unsigned 16-bit maximum, so flipping the top bit lets the signed maximum give the
// unsigned order. Each step adds two values to each 32-bit lane, at most 131070. After 32768 steps
// that is at most 4294901760, still below 2^32, and the lanes are then moved into the 64-bit
// total.
void RowStatsSse2(const uint16_t* row, int count, uint16_t* maximum, uint64_t* sum) {
    const __m128i flip = _mm_set1_epi16(int16_t(0x8000));
    const __m128i zero = _mm_setzero_si128();
    __m128i m = _mm_xor_si128(_mm_set1_epi16(int16_t(*maximum)), flip);  // signed order
    uint64_t total = 0;
    int i = 0;
    while (i + 8 <= count) {
        __m128i acc = zero;
        for (int steps = 0; steps < SUM_STEPS && i + 8 <= count; ++steps, i += 8) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
            m = _mm_max_epi16(m, _mm_xor_si128(v, flip));
            acc = _mm_add_epi32(acc, _mm_add_epi32(_mm_unpacklo_epi16(v, zero),
                                                   _mm_unpackhi_epi16(v, zero)));
        }
        alignas(16) uint32_t lanes[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), acc);
        total += uint64_t(lanes[0]) + lanes[1] + lanes[2] + lanes[3];
    }
    alignas(16) uint16_t values[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(values), _mm_xor_si128(m, flip));
    // The horizontal maximum over the eight lanes starts from *maximum. The plain tail then
    // continues from the updated maximum and sum.
    uint16_t best = *maximum;
    for (uint16_t v : values)
        if (v > best) best = v;
    *maximum = best;
    *sum += total;
    RowStatsPlain(row + i, count - i, maximum, sum);
}

// Sixteen words per step, with 0x33333333 keeping the even words. The tail falls through the SSE2
// loop and then the plain loop.
__attribute__((target("avx2"))) int NextMarkerAvx2(const uint16_t* words, int from, int end) {
    const __m256i limit = _mm256_set1_epi16(int16_t(MARKER_LIMIT));
    const __m256i zero = _mm256_setzero_si256();
    int i = from;
    for (; i + 16 <= end; i += 16) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words + i));
        const unsigned hits =
            ~unsigned(_mm256_movemask_epi8(_mm256_cmpeq_epi16(_mm256_subs_epu16(v, limit), zero))) &
            0x33333333u;
        if (hits) return i + __builtin_ctz(hits) / 2;
    }
    return NextMarkerSse2(words, i, end);
}

// AVX2 has an unsigned 16-bit maximum, so no top-bit flip is needed. The 256-bit unpacks work
// within each 128-bit half, which scrambles the lane order, but only the sum of all lanes is used.
// With half the steps, each lane stays below 16384 * 131070.
__attribute__((target("avx2"))) void RowStatsAvx2(const uint16_t* row, int count,
                                                  uint16_t* maximum, uint64_t* sum) {
    const __m256i zero = _mm256_setzero_si256();
    __m256i m = _mm256_set1_epi16(int16_t(*maximum));
    uint64_t total = 0;
    int i = 0;
    while (i + 16 <= count) {
        __m256i acc = zero;
        for (int steps = 0; steps < SUM_STEPS / 2 && i + 16 <= count; ++steps, i += 16) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + i));
            m = _mm256_max_epu16(m, v);
            acc = _mm256_add_epi32(acc, _mm256_add_epi32(_mm256_unpacklo_epi16(v, zero),
                                                         _mm256_unpackhi_epi16(v, zero)));
        }
        alignas(32) uint32_t lanes[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), acc);
        for (uint32_t lane : lanes) total += lane;
    }
    alignas(32) uint16_t values[16];
    _mm256_store_si256(reinterpret_cast<__m256i*>(values), m);
    uint16_t best = *maximum;
    for (uint16_t v : values)
        if (v > best) best = v;
    *maximum = best;
    *sum += total;
    // The at most 15 remaining values go to the SSE2 variant, which passes fewer than 8 on to the
    // plain loop.
    RowStatsSse2(row + i, count - i, maximum, sum);
}

__attribute__((target("avx2"))) void CalibrateAvx2(uint16_t* values, const double* factors,
                                                   int count) {
    const __m256d cap = _mm256_set1_pd(65535.0);
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256i v = _mm256_cvtepu16_epi32(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + i)));
        const __m256d p0 = _mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(v)),
                                         _mm256_loadu_pd(factors + i));
        const __m256d p1 = _mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(v, 1)),
                                         _mm256_loadu_pd(factors + i + 4));
        // The cap is the first minpd operand here too, so NaN and large negative products reach
        // the conversion and end as 0.
        const __m128i a = _mm256_cvttpd_epi32(_mm256_min_pd(cap, p0));
        const __m128i b = _mm256_cvttpd_epi32(_mm256_min_pd(cap, p1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(values + i), LowHalves(a, b));
    }
    CalibratePlain(values + i, factors + i, count - i);
}

__attribute__((target("avx2"))) void DeFlashAvx2(uint16_t* row, const uint16_t* above,
                                                 const uint16_t* below, int count,
                                                 uint16_t threshold) {
    const __m256i t = _mm256_set1_epi16(int16_t(threshold));
    const __m256i zero = _mm256_setzero_si256();
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        __m256i* r = reinterpret_cast<__m256i*>(row + i);
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(above + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(below + i));
        const __m256i v = _mm256_loadu_si256(r);
        const __m256i keep = _mm256_cmpeq_epi16(_mm256_subs_epu16(v, _mm256_adds_epu16(a, t)), zero);
        const __m256i mean = _mm256_add_epi16(_mm256_and_si256(a, b),
                                              _mm256_srli_epi16(_mm256_xor_si256(a, b), 1));
        // cmpeq_epi16 sets both bytes of a word, so the byte blend takes the whole word: v where
        // it is kept, the mean elsewhere.
        _mm256_storeu_si256(r, _mm256_blendv_epi8(mean, v, keep));
    }
    DeFlashSse2(row + i, above + i, below + i, count - i, threshold);
}

#endif  // PIXEL_X86

const Kernels kPlain{"plain", CalibratePlain, DeFlashPlain, NextMarkerPlain, RowStatsPlain};
#ifdef PIXEL_X86
const Kernels kSse2{"sse2", CalibrateSse2, DeFlashSse2, NextMarkerSse2, RowStatsSse2};
const Kernels kAvx2{"avx2", CalibrateAvx2, DeFlashAvx2, NextMarkerAvx2, RowStatsAvx2};
#endif

// The variants are listed plain, sse2, avx2, in rising speed, so count is 1 to 3 and Best() takes
// the last entry.
struct VariantTable {
    const Kernels* list[3];
    int count;
    VariantTable() : list{&kPlain, nullptr, nullptr}, count(1) {
#ifdef PIXEL_X86
        list[count++] = &kSse2;  // part of every x86-64 processor
        // This initialises the processor data that __builtin_cpu_supports reads.
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx2")) list[count++] = &kAvx2;
#endif
    }
};

// A function-local static is built once, on the first call, and C++ makes that initialisation
// thread-safe.
const VariantTable& Table() {
    static const VariantTable table;
    return table;
}

}  // namespace

int VariantCount() { return Table().count; }

const Kernels& Variant(int index) {
    const VariantTable& t = Table();
    // An index out of range falls back to the plain variant; for example, Variant(5) with two
    // variants returns the plain one.
    return *t.list[index >= 0 && index < t.count ? index : 0];
}

const Kernels& Best() { return *Table().list[Table().count - 1]; }

}  // namespace pixel
