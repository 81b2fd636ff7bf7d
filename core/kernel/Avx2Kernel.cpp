// Built with -mavx2 -mfma: nothing here runs unless the processor has both.
#include "KernelVariant.h"
#include "VectorKernel.h"

#include <immintrin.h>

namespace {

// Masks are vectors whose sign bits tell the lanes; only sign bits are ever read.
struct Avx2 {
    using V = __m256d;
    using M = __m256d;
    static constexpr int N = 4;
    KERNEL_INLINE static V set(double d) { return _mm256_set1_pd(d); }
    KERNEL_INLINE static V bits(unsigned long long b)
    {
        return _mm256_castsi256_pd(_mm256_set1_epi64x(static_cast<long long>(b)));
    }
    // The pointer must be 32-byte aligned: this load, like the store below, faults on other
    // addresses.
    KERNEL_INLINE static V load(const double* p) { return _mm256_load_pd(p); }
    KERNEL_INLINE static void store(double* p, V v) { _mm256_store_pd(p, v); }
    KERNEL_INLINE static V add(V a, V b) { return _mm256_add_pd(a, b); }
    KERNEL_INLINE static V sub(V a, V b) { return _mm256_sub_pd(a, b); }
    KERNEL_INLINE static V mul(V a, V b) { return _mm256_mul_pd(a, b); }
    // a * b - c with a single rounding; fma gives a * b + c and fnma gives c - a * b, also rounded
    // once.
    KERNEL_INLINE static V fms(V a, V b, V c) { return _mm256_fmsub_pd(a, b, c); }
    KERNEL_INLINE static V fma(V a, V b, V c) { return _mm256_fmadd_pd(a, b, c); }
    KERNEL_INLINE static V fnma(V a, V b, V c) { return _mm256_fnmadd_pd(a, b, c); }
    // Not symmetric: when either operand is NaN, or both are zeros, the result is b. The same
    // holds for min.
    KERNEL_INLINE static V max(V a, V b) { return _mm256_max_pd(a, b); }
    KERNEL_INLINE static V min(V a, V b) { return _mm256_min_pd(a, b); }
    KERNEL_INLINE static V andBits(V a, V b) { return _mm256_and_pd(a, b); }
    KERNEL_INLINE static V xorBits(V a, V b) { return _mm256_xor_pd(a, b); }
    KERNEL_INLINE static M eq(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_EQ_OQ); }
    // Unordered, so a NaN lane counts as different; the other floating-point comparisons here are
    // false for NaN.
    KERNEL_INLINE static M neq(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_NEQ_UQ); }
    KERNEL_INLINE static M gt(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_GT_OQ); }
    KERNEL_INLINE static M ge(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_GE_OQ); }
    KERNEL_INLINE static M lt(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_LT_OQ); }
    // Compared as integers, so +0 and -0 differ and a NaN equals its own bit pattern, the reverse
    // of eq in both cases.
    KERNEL_INLINE static M sameBits(V a, V b)
    {
        return _mm256_castsi256_pd(_mm256_cmpeq_epi64(_mm256_castpd_si256(a), _mm256_castpd_si256(b)));
    }
    KERNEL_INLINE static M mor(M a, M b) { return _mm256_or_pd(a, b); }
    KERNEL_INLINE static M mand(M a, M b) { return _mm256_and_pd(a, b); }
    KERNEL_INLINE static M mxor(M a, M b) { return _mm256_xor_pd(a, b); }
    KERNEL_INLINE static M sign(V v) { return v; }
    // Takes b where the mask is set and a where it is clear, the opposite of the ?: order.
    KERNEL_INLINE static V select(M m, V a, V b) { return _mm256_blendv_pd(a, b, m); }
    // Only for masks from comparisons, all bits set or clear.
    KERNEL_INLINE static V only(M m, V a) { return _mm256_and_pd(m, a); }
    KERNEL_INLINE static unsigned laneBits(M m) { return static_cast<unsigned>(_mm256_movemask_pd(m)); }
    KERNEL_INLINE static bool any(M m) { return _mm256_movemask_pd(m) != 0; }
    // True when some lane is set in both masks, not when it is set in just one: testz looks at the
    // sign bits of m AND n.
    KERNEL_INLINE static bool anyOf(M m, M n) { return !_mm256_testz_pd(m, n); }
    // lane(2) compares 2,2,2,2 with 0,1,2,3, which sets lane 2 alone.
    KERNEL_INLINE static M lane(int j)
    {
        return _mm256_castsi256_pd(_mm256_cmpeq_epi64(_mm256_set1_epi64x(j), _mm256_setr_epi64x(0, 1, 2, 3)));
    }
    KERNEL_INLINE static M none() { return _mm256_setzero_pd(); }
};

} // namespace

// Groups of lanes in flight, one vector each.
constexpr int Groups = 7;

// 4 lanes in each of 7 groups make 28, the number EscapeBatch copies into lanes_.used.
const KernelVariant Avx2Kernel{"avx2", Avx2::N * Groups, CpuRunsAvx2, kernel::RunVector<Avx2, Groups>, kernel::PassVector<Avx2, Groups>,
                               kernel::FastPassVector<Avx2, Groups>, kernel::FullPassVector<Avx2, Groups>};
