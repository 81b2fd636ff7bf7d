// Built with -mavx512f: nothing here runs unless the processor has it.
#include "KernelVariant.h"

#include <immintrin.h>

#define Inline [[gnu::always_inline]] inline

namespace {

// The same operations as Avx2Kernel.cpp on eight lanes, with mask registers.
struct Avx512 {
    using V = __m512d;
    using M = __mmask8;
    static constexpr int N = 8;
    Inline static __m512i i(V v) { return _mm512_castpd_si512(v); }
    Inline static V d(__m512i v) { return _mm512_castsi512_pd(v); }
    Inline static V set(double v) { return _mm512_set1_pd(v); }
    Inline static V bits(unsigned long long b) { return d(_mm512_set1_epi64(static_cast<long long>(b))); }
    Inline static V load(const double* p) { return _mm512_load_pd(p); }
    Inline static void store(double* p, V v) { _mm512_store_pd(p, v); }
    Inline static V add(V a, V b) { return _mm512_add_pd(a, b); }
    Inline static V sub(V a, V b) { return _mm512_sub_pd(a, b); }
    Inline static V mul(V a, V b) { return _mm512_mul_pd(a, b); }
    Inline static V fms(V a, V b, V c) { return _mm512_fmsub_pd(a, b, c); }
    // Masked with every lane: GCC 12's unmasked forms start from an undefined vector
    // that its warnings take for uninitialised.
    Inline static V max(V a, V b) { return _mm512_mask_max_pd(a, 0xFF, a, b); }
    Inline static V min(V a, V b) { return _mm512_mask_min_pd(a, 0xFF, a, b); }
    Inline static V andBits(V a, V b) { return d(_mm512_and_si512(i(a), i(b))); }
    Inline static V xorBits(V a, V b) { return d(_mm512_xor_si512(i(a), i(b))); }
    Inline static M eq(V a, V b) { return _mm512_cmp_pd_mask(a, b, _CMP_EQ_OQ); }
    Inline static M neq(V a, V b) { return _mm512_cmp_pd_mask(a, b, _CMP_NEQ_UQ); }
    Inline static M gt(V a, V b) { return _mm512_cmp_pd_mask(a, b, _CMP_GT_OQ); }
    Inline static M ge(V a, V b) { return _mm512_cmp_pd_mask(a, b, _CMP_GE_OQ); }
    Inline static M mor(M a, M b) { return static_cast<M>(a | b); }
    Inline static M mand(M a, M b) { return static_cast<M>(a & b); }
    Inline static M mxor(M a, M b) { return static_cast<M>(a ^ b); }
    Inline static M sign(V v) { return _mm512_cmplt_epi64_mask(i(v), _mm512_setzero_si512()); }
    Inline static V select(M m, V a, V b) { return _mm512_mask_blend_pd(m, a, b); }
    Inline static unsigned laneBits(M m) { return m; }
    Inline static bool any(M m) { return m != 0; }
    Inline static M lane(int j) { return static_cast<M>(1u << j); }
    Inline static M none() { return 0; }
};

} // namespace

#include "VectorKernel.h"

using LanesAvx512 = kernel::Packed<Avx512, 2>;

const KernelVariant Avx512Kernel{"avx512", LanesAvx512::N, CpuRunsAvx512, kernel::RunVector<LanesAvx512>,
                               kernel::PassVector<LanesAvx512>};
