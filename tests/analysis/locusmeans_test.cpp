#include "analysis/locusmeans.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "tests/test_support.h"

namespace {

constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// Which loci count is told by the key alone: above 0, not 0, not the marker
// -1, not NaN; a value of any sign is then taken as it is.
TEST(MeanWherePositive, TakesTheLociWhoseKeyIsAboveZero) {
    const struct {
        const char* name;
        std::vector<float> key, value;
        float want;
    } cases[] = {
        {"marker and zero left out", {0.5f, -1.0f, 0.0f, 0.25f}, {1.0f, 100.0f, 100.0f, 3.0f}, 2.0f},
        {"the key's locus, not the value's", {0.2f, 0.0f, 0.4f}, {-0.5f, 1.0f, 0.25f}, -0.125f},
        {"NaN key left out", {nan, 0.5f}, {7.0f, 2.0f}, 2.0f},
        {"one locus", {-1.0f, 0.75f, -1.0f}, {0.0f, 0.75f, 0.0f}, 0.75f},
        {"each value once", {1.0f, 1.0f, 1.0f, 1.0f}, {0.5f, 0.25f, 0.125f, 0.125f}, 0.25f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bits(mean_where_positive(c.key.data(), c.value.data(), c.key.size())), bits(c.want));
    }
}

// No locus with its key above 0 gives 0/0, which the result files show as NaN.
TEST(MeanWherePositive, NoCountedLocusGivesNaN) {
    const std::vector<float> key{-1.0f, 0.0f, -1.0f}, value{0.3f, 0.4f, 0.5f};
    EXPECT_TRUE(std::isnan(mean_where_positive(key.data(), value.data(), key.size())));
    EXPECT_TRUE(std::isnan(mean_where_positive(key.data(), value.data(), 0)));
}

// The values are summed one at a time in locus order, in single precision:
// 1 + 2^-24 rounds back to 1 (a tie, to even) twice, so the sum is 1, where
// the two small values added first would have given 1 + 2^-23.
TEST(MeanWherePositive, SumsInLocusOrder) {
    const float small = std::ldexp(1.0f, -24);
    const std::vector<float> key{1.0f, 1.0f, 1.0f}, in_order{1.0f, small, small}, reversed{small, small, 1.0f};
    EXPECT_EQ(bits(mean_where_positive(key.data(), in_order.data(), 3)), bits(1.0f / 3.0f));
    EXPECT_EQ(bits(mean_where_positive(key.data(), reversed.data(), 3)),
              bits((1.0f + std::ldexp(1.0f, -23)) / 3.0f));
}

}  // namespace
