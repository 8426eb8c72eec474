// Row kernels: every variant this processor can run gives exactly the plain results, over all
// 16-bit inputs with the special calibration factors and over large random inputs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "imagefind/pixel_kernels.h"

namespace {

// The factors aim at every branch of the calibration: signed zeros, infinities, NaNs, subnormal
// and extreme magnitudes, and products that land on 65535 or just beside it. Negative products
// near -2^31 and the other int32 limits are included too.
std::vector<double> SpecialFactors() {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> f = {0.0, -0.0, 1.0, -1.0, 0.5, 2.0, 3.0, 0.999999, 1.000001,
                             1e-300, -1e-300, std::numeric_limits<double>::denorm_min(),
                             std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
                             inf, -inf, nan, -nan, std::numeric_limits<double>::signaling_NaN(),
                             // products that reach 65535 exactly and just miss it
                             65535.0 / 65535, 65535.0 / 32768, 65535.0 / 3, 65535.0 / 7,
                             std::nextafter(65535.0 / 32768, 0.0), std::nextafter(65535.0 / 32768, 4.0),
                             // products at and around -2^31 and the int32 limits
                             -65536.0, -32768.0, -32768.5, -32769.0, -65537.0,
                             -2147483648.0 / 65535, std::nextafter(-65536.0, 0.0),
                             std::nextafter(-65536.0, -1e9), 32768.0, 65536.0, 70000.0};
    return f;
}

// Every 16-bit value once, in order, so index i holds i.
std::vector<uint16_t> AllValues() {
    std::vector<uint16_t> v(65536);
    for (int i = 0; i < 65536; ++i) v[i] = uint16_t(i);
    return v;
}

// Runs the calibration of one variant at every offset 0 ... 15 so that all head and tail
// lengths are covered.
std::vector<uint16_t> Calibrated(const pixel::Kernels& k, std::vector<uint16_t> values,
                                 const std::vector<double>& factors, int offset) {
    k.calibrate(values.data(), factors.data(), offset);
    // The first offset values are calibrated in one call and the rest in a second. A variant whose
    // head or tail handling differs from its main loop must still match one plain pass. values is
    // a copy, so the caller's vector is unchanged.
    k.calibrate(values.data() + offset, factors.data() + offset, int(values.size()) - offset);
    return values;
}

TEST(PixelKernelsTest, PlainCalibrationFollowsTheRules) {
    EXPECT_EQ(pixel::CalibratedValue(1000, 70.0), 0xFFFF);      // capped
    EXPECT_EQ(pixel::CalibratedValue(3, 0.9), 2);                // truncated
    EXPECT_EQ(pixel::CalibratedValue(2, -0.6), 0xFFFF);          // -1, low 16 bits
    EXPECT_EQ(pixel::CalibratedValue(1, -65537.0), 0xFFFF);      // -65537 & 0xFFFF
    EXPECT_EQ(pixel::CalibratedValue(32768, -65536.0), 0);       // -2^31
    EXPECT_EQ(pixel::CalibratedValue(7, std::nan("")), 0);
}

TEST(PixelKernelsTest, EveryVariantCalibratesAllValuesLikeThePlainOne) {
    // Variant 0 must exist and be the plain reference that the other variants are checked against.
    ASSERT_GE(pixel::VariantCount(), 1);
    EXPECT_STREQ(pixel::Variant(0).name, "plain");
    const std::vector<uint16_t> all = AllValues();
    const pixel::Kernels& plain = pixel::Variant(0);
    for (double f : SpecialFactors()) {
        const std::vector<double> factors(all.size(), f);
        // The plain result comes from a single pass at offset 0. Each other variant must equal it
        // at six split points, for every special factor applied to all 65536 values.
        const std::vector<uint16_t> expected = Calibrated(plain, all, factors, 0);
        for (int v = 1; v < pixel::VariantCount(); ++v)
            for (int offset : {0, 1, 3, 7, 9, 15})
                ASSERT_EQ(Calibrated(pixel::Variant(v), all, factors, offset), expected)
                    << pixel::Variant(v).name << " factor " << f << " offset " << offset;
    }
}

// Forty rounds of lengths 4096 ... 4135 vary the tail length, and the split point cycles through
// round % 16.
TEST(PixelKernelsTest, EveryVariantCalibratesRandomRowsLikeThePlainOne) {
    std::mt19937_64 random(22);
    const std::vector<double> special = SpecialFactors();
    for (int round = 0; round < 40; ++round) {
        std::vector<uint16_t> values(4096 + round);
        std::vector<double> factors(values.size());
        for (size_t i = 0; i < values.size(); ++i) {
            values[i] = uint16_t(random());
            // Each factor is drawn in one of four ways: a special factor, an arbitrary 64-bit
            // pattern (NaN payloads and subnormals included), a uniform value within ±70000, or
            // that value divided by 30000 to stay near the unit range.
            const uint64_t kind = random() % 4;
            if (kind == 0) {
                factors[i] = special[random() % special.size()];
            } else if (kind == 1) {  // any bit pattern
                const uint64_t bits = random();
                std::memcpy(&factors[i], &bits, sizeof bits);
            } else {
                factors[i] = std::uniform_real_distribution<double>(-70000, 70000)(random) /
                             (kind == 2 ? 1 : 30000);
            }
        }
        const std::vector<uint16_t> expected = Calibrated(pixel::Variant(0), values, factors, 0);
        for (int v = 1; v < pixel::VariantCount(); ++v)
            ASSERT_EQ(Calibrated(pixel::Variant(v), values, factors, round % 16), expected)
                << pixel::Variant(v).name << " round " << round;
    }
}

TEST(PixelKernelsTest, PlainDeFlashReplacesOnlyAboveTheThreshold) {
    uint16_t row[3] = {201, 200, 65535};
    const uint16_t above[3] = {100, 100, 0};
    const uint16_t below[3] = {50, 51, 65535};
    // Only the first pixel is replaced, by (100 + 50) >> 1 = 75. The second pixel stands exactly
    // 100 above its upper neighbour and is kept, which shows the comparison is strict.
    pixel::Variant(0).deflash(row, above, below, 3, 100);
    EXPECT_EQ(row[0], 75);     // 101 above: the mean of the neighbours
    EXPECT_EQ(row[1], 200);    // exactly 100: kept
    EXPECT_EQ(row[2], 32767);  // (65535 + 0) >> 1
}

TEST(PixelKernelsTest, EveryVariantFiltersLikeThePlainOne) {
    const pixel::Kernels& plain = pixel::Variant(0);
    std::mt19937_64 random(18);
    // Every value of the row against sampled neighbours and thresholds, including the ends
    // of the 16-bit range.
    const std::vector<uint16_t> all = AllValues();
    // The thresholds and neighbour values include 0, the points around 100 and 32768, and the top
    // of the range, so any overflow or off-by-one in a variant's comparison shows up.
    const uint16_t edges[] = {0, 1, 2, 99, 100, 101, 32767, 32768, 65533, 65534, 65535};
    std::vector<uint16_t> above(all.size()), below(all.size());
    for (uint16_t t : edges) {
        for (uint16_t a : edges) {
            for (size_t i = 0; i < all.size(); ++i) {
                // Odd indices get the edge value above. Indices with bit 1 set get its complement
                // 65535 - a below. The other neighbours are random, so for each of the 11 x 11
                // threshold and value pairs the edge values meet random ones.
                above[i] = (i & 1) ? a : uint16_t(random());
                below[i] = (i & 2) ? uint16_t(65535 - a) : uint16_t(random());
            }
            std::vector<uint16_t> expected = all;
            plain.deflash(expected.data(), above.data(), below.data(), int(all.size()), t);
            for (int v = 1; v < pixel::VariantCount(); ++v)
                for (int offset : {0, 1, 5, 15}) {
                    std::vector<uint16_t> row = all;
                    // The row is filtered in two pieces, with above and below advanced by the same
                    // offset, so a variant's head and tail code is checked against one plain pass.
                    pixel::Variant(v).deflash(row.data(), above.data(), below.data(), offset, t);
                    pixel::Variant(v).deflash(row.data() + offset, above.data() + offset,
                                              below.data() + offset, int(row.size()) - offset, t);
                    ASSERT_EQ(row, expected) << pixel::Variant(v).name << " threshold " << t;
                }
        }
    }
    // Random rows and thresholds.
    for (int round = 0; round < 200; ++round) {
        const int n = 1 + int(random() % 3000);
        std::vector<uint16_t> row(n), up(n), down(n);
        for (int i = 0; i < n; ++i) {
            row[i] = uint16_t(random());
            up[i] = uint16_t(random());
            down[i] = uint16_t(random());
        }
        // One round in three draws a threshold below 512, so many pixels are replaced. The other
        // rounds allow any 16-bit threshold.
        const uint16_t t = uint16_t(round % 3 == 0 ? random() % 512 : random());
        std::vector<uint16_t> expected = row;
        plain.deflash(expected.data(), up.data(), down.data(), n, t);
        for (int v = 1; v < pixel::VariantCount(); ++v) {
            std::vector<uint16_t> got = row;
            pixel::Variant(v).deflash(got.data(), up.data(), down.data(), n, t);
            ASSERT_EQ(got, expected) << pixel::Variant(v).name << " round " << round;
        }
    }
}

// nextMarker(words, from, n) gives the index of the next marker unit at or after from, or n when
// there is none. The two checks at the end show both returns.
TEST(PixelKernelsTest, EveryVariantFindsTheSameMarkers) {
    std::mt19937_64 random(51);
    const uint16_t near[] = {0xFFEF, 0xFFF0, 0xFFF1, 0xFFFE, 0xFFFF, 0x7FFF, 0x8000, 0};
    for (int round = 0; round < 300; ++round) {
        // n is even, 2 ... 1200 words, so the array holds whole two-word units. For the same
        // reason, from steps by 2 below.
        const int n = 2 * int(1 + random() % 600);
        std::vector<uint16_t> words(n);
        const int density = 1 + int(random() % 200);  // markers per thousand words
        for (int i = 0; i < n; ++i)
            words[i] = int(random() % 1000) < density ? near[random() % 8] : uint16_t(random() % 0xFFF1);
        // Walk the whole array from every marker on, as the stream scan does.
        for (int v = 1; v < pixel::VariantCount(); ++v)
            for (int from = 0; from < n; from += 2) {
                const int expected = pixel::Variant(0).nextMarker(words.data(), from, n);
                ASSERT_EQ(pixel::Variant(v).nextMarker(words.data(), from, n), expected)
                    << pixel::Variant(v).name << " round " << round << " from " << from;
            }
    }
    // A marker in the second word of a unit is a parameter, not a marker.
    const std::vector<uint16_t> odd(64, 0xFFFF);
    std::vector<uint16_t> words(64, 5);
    for (size_t i = 1; i < words.size(); i += 2) words[i] = 0xFFFF;
    for (int v = 0; v < pixel::VariantCount(); ++v) {
        EXPECT_EQ(pixel::Variant(v).nextMarker(words.data(), 0, 64), 64) << pixel::Variant(v).name;
        EXPECT_EQ(pixel::Variant(v).nextMarker(odd.data(), 6, 64), 6) << pixel::Variant(v).name;
    }
}

// rowStats adds a row to a running maximum and sum. It is started from several maxima and a sum of
// 3, then called on two pieces, and the result must equal one plain call.
TEST(PixelKernelsTest, EveryVariantGivesTheSameRowStatistics) {
    std::mt19937_64 random(80);
    std::vector<std::vector<uint16_t>> rows;
    // 65535 * 65535 = 4294836225, just under 2^32.
    rows.push_back(std::vector<uint16_t>(65535, 0xFFFF));  // the largest sum of an image row
    // 600000 * 65535 = 39321000000, far above 2^32, so partial sums inside a variant must carry
    // into the 64-bit total.
    rows.push_back(std::vector<uint16_t>(600000, 0xFFFF));  // lane sums carried over
    rows.push_back(std::vector<uint16_t>(65535, 0));
    rows.push_back(AllValues());
    for (int round = 0; round < 200; ++round) {
        std::vector<uint16_t> row(random() % 5000);
        const uint16_t top = uint16_t(random());
        for (auto& v : row) v = uint16_t(random() % (uint32_t(top) + 1));
        rows.push_back(row);
    }
    for (const auto& row : rows)
        for (uint16_t start : {uint16_t(0), uint16_t(7), uint16_t(40000), uint16_t(65535)}) {
            uint16_t maximum = start;
            uint64_t sum = 3;
            pixel::Variant(0).rowStats(row.data(), int(row.size()), &maximum, &sum);
            for (int v = 1; v < pixel::VariantCount(); ++v)
                for (int offset : {0, 1, 9, 17}) {
                    // An offset larger than a short row is skipped. A random row can be empty, and
                    // its offset 0 then tests calls of length zero.
                    if (size_t(offset) > row.size()) continue;
                    uint16_t m = start;
                    uint64_t s = 3;
                    pixel::Variant(v).rowStats(row.data(), offset, &m, &s);
                    pixel::Variant(v).rowStats(row.data() + offset, int(row.size()) - offset, &m, &s);
                    ASSERT_EQ(m, maximum) << pixel::Variant(v).name << " size " << row.size();
                    ASSERT_EQ(s, sum) << pixel::Variant(v).name << " size " << row.size();
                }
        }
}

}  // namespace
