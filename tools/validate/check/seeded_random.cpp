// Seeded random sequences, rule seeds and trace digests.
#include "tools/validate/check/seeded_random.h"

#include <climits>

namespace validator {

namespace {

// splitmix64's increment (the golden ratio) and mixing multipliers.
constexpr uint64_t kSplitMixGamma = 0x9E3779B97F4A7C15ull;
constexpr uint64_t kSplitMixMul1 = 0xBF58476D1CE4E5B9ull;
constexpr uint64_t kSplitMixMul2 = 0x94D049BB133111EBull;
// What ends each text of a digest, so that "ab", "c" and "a", "bc" differ.
constexpr unsigned char kDigestSeparator = 0xFF;

}  // namespace

uint64_t Random::Next() {
    uint64_t z = (state += kSplitMixGamma);
    z = (z ^ (z >> 30)) * kSplitMixMul1;
    z = (z ^ (z >> 27)) * kSplitMixMul2;
    return z ^ (z >> 31);
}

float Random::AnyFloat() {
    static const float kSpecial[] = {0.0f, -0.0f, 1.0f, -1.0f, 3.0f, 4.0f, 1e-7f, -1e-7f, 1e30f, -1e30f,
                                     __builtin_nanf(""), __builtin_inff(), -__builtin_inff(), 1e-45f};
    if (Chance(3)) return kSpecial[Below(sizeof kSpecial / sizeof kSpecial[0])];
    return static_cast<float>(static_cast<int32_t>(Below(200000)) - 100000) / 100.0f;
}

int32_t Random::AnyInt() {
    static const int32_t kSpecial[] = {0, 1, 2, -1, 65536, 65537, INT_MAX, INT_MIN};
    if (Chance(2)) return kSpecial[Below(sizeof kSpecial / sizeof kSpecial[0])];
    return static_cast<int32_t>(Below(2000)) - 1000;
}

uint64_t RuleSeed(uint64_t seed, const char* id) {
    uint64_t h = kFnvOffsetBasis;
    for (const char* p = id; *p; ++p) h = (h ^ static_cast<unsigned char>(*p)) * kFnvPrime;
    return seed ^ h;
}

void Digest::Add(const std::string& s) {
    for (unsigned char c : s) h = (h ^ c) * kFnvPrime;
    h = (h ^ kDigestSeparator) * kFnvPrime;
}

}  // namespace validator
