// The executor: run-time type records, value memory, the value stack, typed accessors,
// run-time errors, module loading and the host-procedure table.
//
// Values live in raw memory described by type records (see uPSRuntimeValues.h).
//
// The declarations live in one header per concern, all included here; include this one:
//   uPSRuntimeValues.h  raw value memory, strings, Variants, dynamic-array blocks
//   uPSRuntimeTypes.h   type records, value lifetime, typed accessors, copying, conversions
//   uPSRuntimeStack.h   the value stack
//   uPSRuntimeProcs.h   attributes, procedure records, host-procedure table entries
//   uPSRuntimeErrors.h  run-time error codes and exceptions
//   uPSRuntimeExec.h    the executor class
//   uPSRuntimeBridge.h  the templates that make native C++ functions callable from scripts
#pragma once

#include "uPSRuntimeValues.h"
#include "uPSRuntimeTypes.h"
#include "uPSRuntimeStack.h"
#include "uPSRuntimeProcs.h"
#include "uPSRuntimeErrors.h"
#include "uPSRuntimeExec.h"
#include "uPSRuntimeBridge.h"
