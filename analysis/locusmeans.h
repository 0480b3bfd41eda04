// The means over loci that the correlation and the result files take.
#pragma once

#include <cstddef>

// The mean of value[0..n-1] over the loci whose key is above 0 (a locus with
// fewer than two alleles, key -1, and one whose key is 0 or NaN take no
// part): the values summed one at a time in locus order, then divided by
// their number. NaN (0/0) when no key is above 0. The key is Hs for the
// observed means and, for the per-permutation means, each quantity itself.
float mean_where_positive(const float* key, const float* value, std::size_t n);
