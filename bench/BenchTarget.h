#pragma once

// The one way every benchmark states its targets, so that a script can read
// them all:
//   target <name>: <measured> (<= <limit>) met      (or missed)
//   target <name>: <measured> (>= <limit>) met      (for a floor)
//   target <name>: <measured> (no limit) reported   (a figure shown for scale)
//   target <name>: unknown (<= <limit>) missed      (the figure could not be taken)
// and the figures of noisy measurements as the median of several rounds with
// their spread. A benchmark ends with `return targets.exitCode();`, non-zero
// when any target was missed.
//
// Plain C++ and stdio, so that benchmarks with or without Qt can use it.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace bench {

// The rounds of one measurement: its median and its spread (lowest, highest).
class Rounds
{
public:
    void add(double v) { m_values.push_back(v); }
    int count() const { return int(m_values.size()); }
    bool empty() const { return m_values.empty(); }
    double median() const
    {
        std::vector<double> v = m_values;
        std::sort(v.begin(), v.end());
        const size_t n = v.size();
        if (n == 0)
            return NAN;
        return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    }
    double low() const { return m_values.empty() ? NAN : *std::min_element(m_values.begin(), m_values.end()); }
    double high() const { return m_values.empty() ? NAN : *std::max_element(m_values.begin(), m_values.end()); }
    const std::vector<double> &values() const { return m_values; }

    // "123.4 (spread 120.1-130.9, 5 rounds)"
    std::string describe(int decimals = 1) const
    {
        char buf[160];
        std::snprintf(buf, sizeof buf, "%.*f (spread %.*f-%.*f, %d rounds)", decimals, median(), decimals, low(),
                      decimals, high(), count());
        return buf;
    }

private:
    std::vector<double> m_values;
};

// The ratio of two measurements taken in the same rounds, round by round.
inline Rounds ratios(const Rounds &num, const Rounds &den)
{
    Rounds r;
    for (size_t i = 0; i < num.values().size() && i < den.values().size(); ++i)
        r.add(num.values()[i] / den.values()[i]);
    return r;
}

class Targets
{
public:
    // A ceiling: met when measured <= limit. NaN means the figure could not
    // be taken, which is shown as unknown and never counts as met.
    bool atMost(const char *name, double measured, double limit, int decimals = 2)
    {
        return check(name, measured, "<=", limit, decimals, !std::isnan(measured) && measured <= limit);
    }
    // A floor: met when measured >= limit.
    bool atLeast(const char *name, double measured, double limit, int decimals = 2)
    {
        return check(name, measured, ">=", limit, decimals, !std::isnan(measured) && measured >= limit);
    }
    // A figure shown beside the targets, without a limit.
    void reported(const char *name, double measured, int decimals = 2)
    {
        std::printf("target %s: %s (no limit) reported\n", name, figure(measured, decimals).c_str());
        std::fflush(stdout);
    }

    bool allMet() const { return m_missed == 0; }
    int missed() const { return m_missed; }
    int exitCode() const { return m_missed == 0 ? 0 : 1; }

private:
    static std::string figure(double v, int decimals)
    {
        if (std::isnan(v))
            return "unknown";
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
        return buf;
    }
    bool check(const char *name, double measured, const char *op, double limit, int decimals, bool met)
    {
        std::printf("target %s: %s (%s %s) %s\n", name, figure(measured, decimals).c_str(), op,
                    figure(limit, decimals).c_str(), met ? "met" : "missed");
        std::fflush(stdout);
        if (!met)
            ++m_missed;
        return met;
    }

    int m_missed = 0;
};

} // namespace bench
