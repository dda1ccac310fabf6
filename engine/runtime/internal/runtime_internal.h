// Details shared by the executor's source files only.
#pragma once

#include <cstdint>

#include "uPSRuntime.h"

// Currency (scaled by 10000) of an integer; raises EPSMathError when it does not fit.
int64_t PSIntToCurrency(int64_t v);
// Three-way comparison of a Currency (scaled) with an integer, by value.
int PSCompareCurrencyInt(int64_t scaled, int64_t v);

// The executor's internals live in namespace psrt; the engine's interface stays global.
namespace psrt {

// Variant operations with the CM_CA operators caAdd..caXor; raise on impossible operands.
void PSVariantCalc(PSVariant& l, const PSVariant& r, uint8_t op);
// -1, 0 or 1, or 2 when the values are unordered (NaN).
int PSVariantCompare(const PSVariant& l, const PSVariant& r);
void PSVariantNeg(PSVariant& v);
void PSVariantNot(PSVariant& v);

}  // namespace psrt
