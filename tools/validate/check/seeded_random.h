// Seeded random sequences, the same on every platform, each rule's seed,
// and the digest that shows a sequence of host calls repeated.
#ifndef TOOLS_VALIDATE_CHECK_SEEDED_RANDOM_H
#define TOOLS_VALIDATE_CHECK_SEEDED_RANDOM_H

#include <cstdint>
#include <string>

namespace validator {

// 64-bit FNV-1a: the rule seeds and the trace digests.
inline constexpr uint64_t kFnvOffsetBasis = 1469598103934665603ull;
inline constexpr uint64_t kFnvPrime = 1099511628211ull;

// Random numbers: splitmix64.
struct Random {
    explicit Random(uint64_t seed) : state(seed) {}
    uint64_t Next();
    uint32_t Below(uint32_t n) { return n == 0 ? 0 : static_cast<uint32_t>(Next() % n); }
    bool Chance(uint32_t one_in) { return Below(one_in) == 0; }
    float AnyFloat();
    int32_t AnyInt();
    uint64_t state;
};

// The seed of one rule's sequence: the run's seed mixed with the rule's ID, so
// a rule run alone gets the sequence it had in the whole run.
uint64_t RuleSeed(uint64_t seed, const char* id);

// A digest of texts (the steps and host calls of a random run), one after another.
struct Digest {
    uint64_t h = kFnvOffsetBasis;
    void Add(const std::string& s);
};

}  // namespace validator

#endif  // TOOLS_VALIDATE_CHECK_SEEDED_RANDOM_H
