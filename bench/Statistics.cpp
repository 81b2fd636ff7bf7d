/*
 * Order statistics over a list of samples; the two that sort take the vector by value, so the
 * caller's order stays intact.
 */
#include "Statistics.h"

#include <algorithm>
#include <cmath>

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double Maximum(const std::vector<double>& values)
{
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

double Percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    // Ten values and fraction 0.95 give rank ceil(9.5) = 10, so index 9; fraction 0 gives rank 0
    // and index 0.
    const double rank = std::ceil(fraction * double(values.size()));
    const std::size_t index = rank < 1 ? 0 : std::min(values.size() - 1, std::size_t(rank) - 1);
    return values[index];
}
