// Built with -mavx2 -mfma: nothing here runs unless the processor has both.
#include "KernelVariant.h"

#include <immintrin.h>

#define Inline [[gnu::always_inline]] inline

namespace {

// Masks are vectors whose sign bits tell the lanes; only sign bits are ever read.
struct Avx2 {
    using V = __m256d;
    using M = __m256d;
    static constexpr int N = 4;
    Inline static V set(double d) { return _mm256_set1_pd(d); }
    Inline static V bits(unsigned long long b) { return _mm256_castsi256_pd(_mm256_set1_epi64x(static_cast<long long>(b))); }
    Inline static V load(const double* p) { return _mm256_load_pd(p); }
    Inline static void store(double* p, V v) { _mm256_store_pd(p, v); }
    Inline static V add(V a, V b) { return _mm256_add_pd(a, b); }
    Inline static V sub(V a, V b) { return _mm256_sub_pd(a, b); }
    Inline static V mul(V a, V b) { return _mm256_mul_pd(a, b); }
    Inline static V fms(V a, V b, V c) { return _mm256_fmsub_pd(a, b, c); }
    Inline static V max(V a, V b) { return _mm256_max_pd(a, b); }
    Inline static V min(V a, V b) { return _mm256_min_pd(a, b); }
    Inline static V andBits(V a, V b) { return _mm256_and_pd(a, b); }
    Inline static V xorBits(V a, V b) { return _mm256_xor_pd(a, b); }
    Inline static M eq(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_EQ_OQ); }
    Inline static M neq(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_NEQ_UQ); }
    Inline static M gt(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_GT_OQ); }
    Inline static M ge(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_GE_OQ); }
    Inline static M mor(M a, M b) { return _mm256_or_pd(a, b); }
    Inline static M mand(M a, M b) { return _mm256_and_pd(a, b); }
    Inline static M mxor(M a, M b) { return _mm256_xor_pd(a, b); }
    Inline static M sign(V v) { return v; }
    Inline static V select(M m, V a, V b) { return _mm256_blendv_pd(a, b, m); }
    Inline static unsigned laneBits(M m) { return static_cast<unsigned>(_mm256_movemask_pd(m)); }
    Inline static bool any(M m) { return _mm256_movemask_pd(m) != 0; }
    Inline static M lane(int j) { return _mm256_castsi256_pd(_mm256_cmpeq_epi64(_mm256_set1_epi64x(j), _mm256_setr_epi64x(0, 1, 2, 3))); }
    Inline static M none() { return _mm256_setzero_pd(); }
};

} // namespace

#include "VectorKernel.h"

using LanesAvx2 = kernel::Packed<Avx2, 3>;

const KernelVariant Avx2Kernel{"avx2", LanesAvx2::N, CpuRunsAvx2, kernel::RunVector<LanesAvx2>,
                               kernel::PassVector<LanesAvx2>};
