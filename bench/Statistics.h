#pragma once

#include <vector>

// Middle value (mean of the two middle ones for an even count); 0 for none.
double Median(std::vector<double> values);
// Largest value; 0 for none.
double Maximum(const std::vector<double>& values);
// The value below which `fraction` (0..1) of the values lie, nearest rank; 0 for none.
double Percentile(std::vector<double> values, double fraction);
