// The floating-point environment that module code must leave as it found
// it: the control bits of MXCSR (flush-to-zero, denormals-are-zero, the
// rounding mode, the exception masks) and the x87 control word (precision,
// rounding, exception masks). Read and written on the calling thread;
// the sticky status flags are not part of it.
#ifndef HOST_FP_ENV_H
#define HOST_FP_ENV_H

#include <cstdint>
#include <string>

namespace standin {

struct FpEnv {
    uint32_t mxcsr = 0;  // the control bits only (0xFFC0)
    uint16_t x87 = 0;    // the control word without its reserved high bits (0x1F7F)

    bool operator==(const FpEnv& o) const { return mxcsr == o.mxcsr && x87 == o.x87; }
    bool operator!=(const FpEnv& o) const { return !(*this == o); }
};

namespace detail {
constexpr uint32_t kMxcsrControl = 0xFFC0u;
constexpr uint16_t kX87Control = 0x1F7Fu;  // bit 6 reads as 1
}  // namespace detail

// The calling thread's environment: MXCSR through stmxcsr, the x87 control
// word through fnstcw (inline: read twice by every call into the module).
inline FpEnv ReadFpEnv() {
    FpEnv env;
    uint32_t mxcsr = 0;
    uint16_t cw = 0;
    __asm__ __volatile__("stmxcsr %0" : "=m"(mxcsr));
    __asm__ __volatile__("fnstcw %0" : "=m"(cw));
    env.mxcsr = mxcsr & detail::kMxcsrControl;
    env.x87 = static_cast<uint16_t>(cw & detail::kX87Control);
    return env;
}
// Puts `env` back on the calling thread (pending x87 exceptions cleared first).
void WriteFpEnv(const FpEnv& env);

// "MXCSR 0x00001F80 -> 0x00009FC0 (flush-to-zero on)": each word that
// differs, before and after, and what changed in it. Empty when equal.
std::string DescribeFpChange(const FpEnv& before, const FpEnv& after);

// Reads the environment when made; Changed() tells what module code left
// different since, and puts the old environment back.
class FpEnvWatch {
public:
    FpEnvWatch() : before_(ReadFpEnv()) {}
    // Whether module code left the environment different (nothing put back,
    // nothing allocated: the check of every call).
    bool Moved() const { return ReadFpEnv() != before_; }
    // Empty when the environment is as it was.
    std::string Changed() const {
        const FpEnv now = ReadFpEnv();
        if (now == before_) return std::string();
        WriteFpEnv(before_);
        return DescribeFpChange(before_, now);
    }
    const FpEnv& before() const { return before_; }

private:
    FpEnv before_;
};

}  // namespace standin

#endif  // HOST_FP_ENV_H
