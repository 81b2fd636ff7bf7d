// Built with -mavx512f: nothing here runs unless the processor has it.
#include "KernelVariant.h"
#include "VectorKernel.h"

#include <immintrin.h>

namespace {

// The same operations as Avx2Kernel.cpp on eight lanes, with mask registers.
struct Avx512 {
    using V = __m512d;
    using M = __mmask8;
    static constexpr int N = 8;
    // A reinterpretation of the same bits, as is d below; no value is converted.
    KERNEL_INLINE static __m512i i(V v) { return _mm512_castpd_si512(v); }
    KERNEL_INLINE static V d(__m512i v) { return _mm512_castsi512_pd(v); }
    KERNEL_INLINE static V set(double v) { return _mm512_set1_pd(v); }
    KERNEL_INLINE static V bits(unsigned long long b) { return d(_mm512_set1_epi64(static_cast<long long>(b))); }
    // Needs a 64-byte aligned pointer, twice what the AVX2 form asks for; the store has the same
    // rule.
    KERNEL_INLINE static V load(const double* p) { return _mm512_load_pd(p); }
    KERNEL_INLINE static void store(double* p, V v) { _mm512_store_pd(p, v); }
    KERNEL_INLINE static V add(V a, V b) { return _mm512_add_pd(a, b); }
    KERNEL_INLINE static V sub(V a, V b) { return _mm512_sub_pd(a, b); }
    KERNEL_INLINE static V mul(V a, V b) { return _mm512_mul_pd(a, b); }
    KERNEL_INLINE static V fms(V a, V b, V c) { return _mm512_fmsub_pd(a, b, c); }
    KERNEL_INLINE static V fma(V a, V b, V c) { return _mm512_fmadd_pd(a, b, c); }
    KERNEL_INLINE static V fnma(V a, V b, V c) { return _mm512_fnmadd_pd(a, b, c); }
    // Masked with every lane: GCC 12's unmasked forms start from an undefined vector
    // that its warnings take for uninitialised.
    KERNEL_INLINE static V max(V a, V b) { return _mm512_mask_max_pd(a, 0xFF, a, b); }
    // As in the AVX2 form, b is the result when either operand is NaN or both are zeros, so
    // swapping the arguments can change it.
    KERNEL_INLINE static V min(V a, V b) { return _mm512_mask_min_pd(a, 0xFF, a, b); }
    // Done on integers because the and/xor instructions for packed doubles belong to AVX512DQ,
    // which -mavx512f does not enable.
    KERNEL_INLINE static V andBits(V a, V b) { return d(_mm512_and_si512(i(a), i(b))); }
    KERNEL_INLINE static V xorBits(V a, V b) { return d(_mm512_xor_si512(i(a), i(b))); }
    KERNEL_INLINE static M eq(V a, V b) { return _mm512_cmp_pd_mask(a, b, _CMP_EQ_OQ); }
    KERNEL_INLINE static M neq(V a, V b) { return _mm512_cmp_pd_mask(a, b, _CMP_NEQ_UQ); }
    KERNEL_INLINE static M gt(V a, V b) { return _mm512_cmp_pd_mask(a, b, _CMP_GT_OQ); }
    KERNEL_INLINE static M ge(V a, V b) { return _mm512_cmp_pd_mask(a, b, _CMP_GE_OQ); }
    KERNEL_INLINE static M lt(V a, V b) { return _mm512_cmp_pd_mask(a, b, _CMP_LT_OQ); }
    KERNEL_INLINE static M sameBits(V a, V b) { return _mm512_cmpeq_epi64_mask(i(a), i(b)); }
    // The operands are promoted to int by the operator, hence the cast back to eight bits.
    KERNEL_INLINE static M mor(M a, M b) { return static_cast<M>(a | b); }
    KERNEL_INLINE static M mand(M a, M b) { return static_cast<M>(a & b); }
    KERNEL_INLINE static M mxor(M a, M b) { return static_cast<M>(a ^ b); }
    // A signed integer comparison with zero reads just the sign bit, so -0.0 and a NaN with its
    // sign set are reported too, which a floating-point comparison would miss.
    KERNEL_INLINE static M sign(V v) { return _mm512_cmplt_epi64_mask(i(v), _mm512_setzero_si512()); }
    // A set bit picks b and a clear bit picks a, matching the AVX2 select.
    KERNEL_INLINE static V select(M m, V a, V b) { return _mm512_mask_blend_pd(m, a, b); }
    // Lanes outside the mask become +0, the same result the AVX2 form gets by ANDing.
    KERNEL_INLINE static V only(M m, V a) { return _mm512_maskz_mov_pd(m, a); }
    KERNEL_INLINE static unsigned laneBits(M m) { return m; }
    KERNEL_INLINE static bool any(M m) { return m != 0; }
    KERNEL_INLINE static bool anyOf(M m, M n) { return (m & n) != 0; }
    // Bit j stands for lane j, so lane(3) is 8 and laneBits can return a mask as it is.
    KERNEL_INLINE static M lane(int j) { return static_cast<M>(1u << j); }
    KERNEL_INLINE static M none() { return 0; }
};

} // namespace

// Groups of lanes in flight, one vector each.
constexpr int Groups = 3;

// 8 lanes in each of 3 groups make 24 in flight.
const KernelVariant Avx512Kernel{"avx512", Avx512::N * Groups, CpuRunsAvx512, kernel::RunVector<Avx512, Groups>, kernel::PassVector<Avx512, Groups>,
                               kernel::FastPassVector<Avx512, Groups>, kernel::FullPassVector<Avx512, Groups>};
