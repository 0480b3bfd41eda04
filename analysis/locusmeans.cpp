/*
 * Averages the values of the loci whose key is above 0, summing them one by one in single
 * precision, then dividing once by their count.
 */
#include "analysis/locusmeans.h"

#include <cstdint>

float mean_where_positive(const float* key, const float* value, std::size_t n) {
    float sum = 0.0f;
    std::int32_t counted = 0;  // at most numloci
    for (std::size_t l = 0; l < n; ++l) {
        if (key[l] > 0.0f) {
            sum = sum + value[l];
            ++counted;
        }
    }
    return sum / static_cast<float>(counted);
}
