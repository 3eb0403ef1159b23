#pragma once
// Seeded changes to a seed file, the same bytes for the same case on every run, so
// that a case that fails can be made again from its number alone.

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>

namespace fuzz {

// splitmix64: small, fast, and the same sequence everywhere (std's engines are
// fixed too, but their distributions are not).
class Random {
public:
    explicit Random(uint64_t seed) : m_state(seed) {}
    uint64_t next();
    // 0 .. n-1; n > 0.
    uint64_t below(uint64_t n) { return next() % n; }
    bool chance(int percent) { return below(100) < uint64_t(percent); }

private:
    uint64_t m_state;
};

// The case's own seed: the run's seed, the target and the case number mixed.
uint64_t caseSeed(uint64_t runSeed, const QString &target, qint64 index);

// One to a few changes stacked: bit flips, bytes set or nudged, integer fields set
// to their boundary values (both byte orders), cuts, removed or repeated runs, a run
// spliced in from `others` (files of the same kind), and IFF chunk lengths broken.
// `applied`, when given, gets a short description of each change.
QByteArray mutate(const QByteArray &seed, const QList<QByteArray> &others, Random &random,
                  QStringList *applied = nullptr);

} // namespace fuzz
