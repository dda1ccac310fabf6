// Details shared by the executor's source files only.
#pragma once

#include <cstdint>

#include "uPSRuntime.h"

// Variant operations with the CM_CA operators caAdd..caXor; raise on impossible operands.
void PSVariantCalc(PSVariant& l, const PSVariant& r, uint8_t op);
// -1, 0 or 1, or 2 when the values are unordered (NaN).
int PSVariantCompare(const PSVariant& l, const PSVariant& r);
void PSVariantNeg(PSVariant& v);
void PSVariantNot(PSVariant& v);
