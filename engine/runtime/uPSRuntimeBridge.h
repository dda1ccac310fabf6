// The host function bridge: a native C++ function becomes callable from scripts through a
// thunk generated from its signature. The thunk reads each argument from a typed reference to
// the script's value (by the base type of the value), calls the function, writes the result
// into the script's result slot and copies by-reference parameters back. A value it cannot
// marshal makes the call fail before the function is called (erCouldNotCallProc).
//
// Parameter types a native function may take:
//   integers and bool      by value: from btU8..btS32, btS64, btChar (its code) and sets of up
//                          to 4 bytes; by reference (T&): the same kinds, written back
//   float, double,         from btSingle, btDouble, btExtended
//   long double
//   std::u16string         from btString (through the 8-bit code page), btWideString and
//   (const&)               btUnicodeString, btChar and btWideChar; by reference
//                          (std::u16string&) written back
//   std::u16string_view    the same kinds; a UTF-16 value is passed as a view of the
//                          script's own buffer, so reading part of a long text costs nothing
//                          for the rest (a function that calls back into the script, which
//                          may change that buffer, takes std::u16string instead)
//   PSVariant              from btVariant
//   const char*            from btPChar
//   void*                  the address of a record, static array, dynamic-array variable or
//                          large set, by value or by reference
//   std::vector<PSVariant> an open array (element by element)
// Results are stored by the base type of the script's result slot: integer kinds truncated,
// btChar its low 8 bits, reals, strings (8-bit through the code page), variants. A function
// returning another C++ type (a pointer, a struct) does not compile; a result slot of a kind
// the return type cannot fill makes the call fail before it is made.
//
// This header is included by uPSRuntime.h; include that one.
#pragma once

#include "uPSRuntimeExec.h"

#include <tuple>
#include <type_traits>
#include <utility>

// A registered native function: the thunk and the function it calls, kept as its own type.
struct TPSNativeEntry {
  using Invoker = bool (*)(const TPSNativeEntry& Entry, void* Object, const TPSVariantIFC* Params, uint32_t Count,
                           const TPSVariantIFC* Result);
  Invoker Invoke = nullptr;
  alignas(void*) unsigned char Fn[2 * sizeof(void*)] = {};

  bool operator==(const TPSNativeEntry& o) const {
    return Invoke == o.Invoke && std::memcmp(Fn, o.Fn, sizeof Fn) == 0;
  }
};

namespace psbridge {

// Integer value of a by-value or by-reference integer argument; false for other kinds.
bool ReadInteger(const TPSVariantIFC& v, int64_t& out);
bool WriteInteger(const TPSVariantIFC& v, int64_t value);
bool CanWriteInteger(const TPSTypeRec* t);
bool ReadFloat(const TPSVariantIFC& v, long double& out);
bool WriteFloat(const TPSVariantIFC& v, long double value);
bool CanWriteFloat(const TPSTypeRec* t);
bool ReadString(const TPSVariantIFC& v, std::u16string& out);
// A view of a UTF-16 value's characters in place; false for the other kinds.
bool ViewString(const TPSVariantIFC& v, std::u16string_view& out);
bool WriteString(const TPSVariantIFC& v, std::u16string_view value);
bool CanWriteString(const TPSTypeRec* t);
bool ReadVariant(const TPSVariantIFC& v, PSVariant& out);
bool WriteVariant(const TPSVariantIFC& v, const PSVariant& value);
bool ReadPChar(const TPSVariantIFC& v, const char*& out);
bool ReadAddress(const TPSVariantIFC& v, void*& out);
bool ReadOpenArray(const TPSVariantIFC& v, std::vector<PSVariant>& out);

// A reference whose memory went while the native function ran (it called back into the
// script) is not written: raises EPSStaleReference.
inline void CheckLive(const TPSVariantIFC& v) {
  if (v.Anchor && !v.Anchor->Alive) throw EPSStaleReference();
}

template <typename T, typename = void>
struct Param;  // no specialisation: the type cannot cross the bridge

template <typename T>
struct Param<T, std::enable_if_t<std::is_integral_v<T>>> {
  using Storage = T;
  static bool Load(const TPSVariantIFC& v, T& s) {
    int64_t i;
    if (!ReadInteger(v, i)) return false;
    s = static_cast<T>(i);
    return true;
  }
  static bool CanStore(const TPSTypeRec* t) { return CanWriteInteger(t); }
  static void Store(const TPSVariantIFC& v, const T& s) { WriteInteger(v, static_cast<int64_t>(s)); }
};

template <typename T>
struct Param<T, std::enable_if_t<std::is_floating_point_v<T>>> {
  using Storage = T;
  static bool Load(const TPSVariantIFC& v, T& s) {
    long double d;
    if (!ReadFloat(v, d)) return false;
    s = static_cast<T>(d);
    return true;
  }
  static bool CanStore(const TPSTypeRec* t) { return CanWriteFloat(t); }
  static void Store(const TPSVariantIFC& v, const T& s) { WriteFloat(v, s); }
};

template <>
struct Param<std::u16string> {
  using Storage = std::u16string;
  static bool Load(const TPSVariantIFC& v, Storage& s) { return ReadString(v, s); }
  static bool CanStore(const TPSTypeRec* t) { return CanWriteString(t); }
  static void Store(const TPSVariantIFC& v, const Storage& s) { WriteString(v, s); }
};

// A view of the argument's characters, or of its conversion when it is not UTF-16 already.
struct StringView {
  std::u16string owned;
  std::u16string_view view;
  bool isOwned = false;
  operator std::u16string_view() const { return isOwned ? std::u16string_view(owned) : view; }
};

template <>
struct Param<std::u16string_view> {
  using Storage = StringView;
  static bool Load(const TPSVariantIFC& v, Storage& s) {
    if (ViewString(v, s.view)) return true;
    s.isOwned = true;
    return ReadString(v, s.owned);
  }
};

template <>
struct Param<PSVariant> {
  using Storage = PSVariant;
  static bool Load(const TPSVariantIFC& v, Storage& s) { return ReadVariant(v, s); }
  static bool CanStore(const TPSTypeRec* t) { return t->FBaseType == btVariant; }
  static void Store(const TPSVariantIFC& v, const Storage& s) { WriteVariant(v, s); }
};

template <>
struct Param<const char*> {
  using Storage = const char*;
  static bool Load(const TPSVariantIFC& v, Storage& s) { return ReadPChar(v, s); }
};

template <>
struct Param<void*> {
  using Storage = void*;
  static constexpr bool AnyMode = true;  // records and arrays travel by address either way
  static bool Load(const TPSVariantIFC& v, Storage& s) { return ReadAddress(v, s); }
};

template <>
struct Param<std::vector<PSVariant>> {
  using Storage = std::vector<PSVariant>;
  static bool Load(const TPSVariantIFC& v, Storage& s) { return ReadOpenArray(v, s); }
};

template <typename P, typename = void>
struct AnyMode : std::false_type {};
template <typename P>
struct AnyMode<P, std::void_t<decltype(P::AnyMode)>> : std::bool_constant<P::AnyMode> {};

// One parameter of the native signature: A as written (T, const T&, T&).
template <typename A>
struct Arg {
  using T = std::remove_cv_t<std::remove_reference_t<A>>;
  using P = Param<T>;
  using Storage = typename P::Storage;
  static constexpr bool ByRef = std::is_lvalue_reference_v<A> && !std::is_const_v<std::remove_reference_t<A>>;

  static bool Load(const TPSVariantIFC& v, Storage& s) {
    if (!v.Dta || !v.aType) return false;
    if (!AnyMode<P>::value && v.VarParam != ByRef) return false;
    return P::Load(v, s);
  }
  static decltype(auto) Pass(Storage& s) {
    if constexpr (std::is_reference_v<A>) {
      static_assert(!ByRef || std::is_same_v<Storage, T>, "this type cannot be a var parameter");
      return static_cast<std::conditional_t<ByRef, T&, const Storage&>>(s);
    } else if constexpr (std::is_same_v<Storage, T>) {
      return std::move(s);
    } else {
      return T(s);
    }
  }
  static void WriteBack(const TPSVariantIFC& v, Storage& s) {
    if constexpr (ByRef && !AnyMode<P>::value) {
      CheckLive(v);
      P::Store(v, s);
    }
  }
};

// Whether a native function may return T (the types that can be stored into a result slot).
template <typename T, typename = void>
struct CanReturn : std::false_type {};
template <typename T>
struct CanReturn<T, std::void_t<decltype(&Param<T>::CanStore), decltype(&Param<T>::Store)>> : std::true_type {};

template <typename R, typename... A, typename Call, size_t... I>
bool Invoke(const TPSVariantIFC* p, uint32_t n, const TPSVariantIFC* r, Call&& call, std::index_sequence<I...>) {
  if constexpr (!std::is_void_v<R>)
    static_assert(CanReturn<std::decay_t<R>>::value,
                  "a native function returns an integer, bool, real, std::u16string or PSVariant; "
                  "record, array and PChar results cannot be registered");
  if (n != sizeof...(A)) return false;
  if (r) {
    if constexpr (std::is_void_v<R>) {
      return false;
    } else {
      if (!r->Dta || !r->aType || !Param<std::decay_t<R>>::CanStore(r->aType)) return false;
    }
  }
  std::tuple<typename Arg<A>::Storage...> st;
  if (!(Arg<A>::Load(p[I], std::get<I>(st)) && ...)) return false;
  if constexpr (std::is_void_v<R>) {
    call(Arg<A>::Pass(std::get<I>(st))...);
  } else {
    R res = call(Arg<A>::Pass(std::get<I>(st))...);
    if (r) {
      CheckLive(*r);
      Param<std::decay_t<R>>::Store(*r, res);
    }
  }
  (Arg<A>::WriteBack(p[I], std::get<I>(st)), ...);
  (void)p;
  return true;
}

template <typename F>
struct Thunk;

template <typename R, typename... A>
struct Thunk<R (*)(A...)> {
  static bool Run(const TPSNativeEntry& e, void*, const TPSVariantIFC* p, uint32_t n, const TPSVariantIFC* r) {
    R (*f)(A...);
    std::memcpy(&f, e.Fn, sizeof f);
    return Invoke<R, A...>(p, n, r, [f](auto&&... a) -> R { return f(std::forward<decltype(a)>(a)...); },
                           std::index_sequence_for<A...>{});
  }
};

template <typename C, typename R, typename... A>
struct Thunk<R (C::*)(A...)> {
  static bool Run(const TPSNativeEntry& e, void* obj, const TPSVariantIFC* p, uint32_t n, const TPSVariantIFC* r) {
    R (C::*f)(A...);
    std::memcpy(&f, e.Fn, sizeof f);
    C* self = static_cast<C*>(obj);
    if (!self) return false;
    return Invoke<R, A...>(p, n, r, [f, self](auto&&... a) -> R { return (self->*f)(std::forward<decltype(a)>(a)...); },
                           std::index_sequence_for<A...>{});
  }
};

template <typename C, typename R, typename... A>
struct Thunk<R (C::*)(A...) const> {
  static bool Run(const TPSNativeEntry& e, void* obj, const TPSVariantIFC* p, uint32_t n, const TPSVariantIFC* r) {
    R (C::*f)(A...) const;
    std::memcpy(&f, e.Fn, sizeof f);
    const C* self = static_cast<const C*>(obj);
    if (!self) return false;
    return Invoke<R, A...>(p, n, r, [f, self](auto&&... a) -> R { return (self->*f)(std::forward<decltype(a)>(a)...); },
                           std::index_sequence_for<A...>{});
  }
};

// Strips noexcept so that one thunk serves both forms.
template <typename R, typename... A>
auto Plain(R (*f)(A...)) -> R (*)(A...) { return f; }
template <typename C, typename R, typename... A>
auto Plain(R (C::*f)(A...)) -> R (C::*)(A...) { return f; }
template <typename C, typename R, typename... A>
auto Plain(R (C::*f)(A...) const) -> R (C::*)(A...) const { return f; }
template <typename R, typename... A>
auto Plain(R (*f)(A...) noexcept) -> R (*)(A...) { return f; }
template <typename C, typename R, typename... A>
auto Plain(R (C::*f)(A...) noexcept) -> R (C::*)(A...) { return f; }
template <typename C, typename R, typename... A>
auto Plain(R (C::*f)(A...) const noexcept) -> R (C::*)(A...) const { return f; }

template <typename F>
TPSNativeEntry MakeEntry(F f) {
  static_assert(sizeof(F) <= sizeof(TPSNativeEntry::Fn), "function pointer too large");
  TPSNativeEntry e;
  e.Invoke = &Thunk<F>::Run;
  std::memcpy(e.Fn, &f, sizeof f);
  return e;
}

// A host-callable function running a script procedure through RunProcP: the arguments
// become Variants, the result is converted back. Run-time errors are raised.
inline PSVariant ToVariant(bool v) { return PSVariant::FromBool(v); }
inline PSVariant ToVariant(int32_t v) { return PSVariant::FromInt(v); }
inline PSVariant ToVariant(uint32_t v) { return PSVariant::FromUInt(v); }
inline PSVariant ToVariant(int64_t v) { return PSVariant::FromInt64(v); }
inline PSVariant ToVariant(double v) { return PSVariant::FromDouble(v); }
inline PSVariant ToVariant(std::u16string_view v) { return PSVariant::FromUnicode(v); }
inline PSVariant ToVariant(const std::u16string& v) { return PSVariant::FromUnicode(v); }
inline PSVariant ToVariant(const PSVariant& v) { return v; }

template <typename R>
R FromVariant(const PSVariant& v) {
  if constexpr (std::is_same_v<R, bool>) return v.AsBool();
  else if constexpr (std::is_integral_v<R>) return static_cast<R>(v.AsInt64());
  else if constexpr (std::is_floating_point_v<R>) return static_cast<R>(v.AsExtended());
  else if constexpr (std::is_same_v<R, std::u16string>) return v.AsUnicode();
  else return R(v);
}

template <typename Sig>
struct ScriptFunction;
template <typename R, typename... A>
struct ScriptFunction<R(A...)> {
  static std::function<R(A...)> Make(TPSExec* x, uint32_t n) {
    if (n >= x->GetProcCount()) return {};
    return [x, n](A... a) -> R {
      std::vector<PSVariant> args{ToVariant(a)...};
      PSVariant result;
      x->RunProcP(args, result, n);
      if constexpr (!std::is_void_v<R>) return FromVariant<R>(result);
    };
  }
};

}  // namespace psbridge

template <typename Sig>
std::function<Sig> TPSExec::GetProcAsMethod(uint32_t ProcNo) {
  return psbridge::ScriptFunction<Sig>::Make(this, ProcNo);
}

template <typename Sig>
std::function<Sig> TPSExec::GetProcAsMethodN(std::string_view ProcName) {
  return psbridge::ScriptFunction<Sig>::Make(this, GetProc(ProcName));
}

template <typename F>
TProcRec* TPSExec::RegisterNativeFunction(F Entry, std::string_view Name, TPSCallingConvention cc) {
  return RegisterNativeEntry(psbridge::MakeEntry(psbridge::Plain(+Entry)), nullptr, cc, Name);
}

template <typename C, typename F>
TProcRec* TPSExec::RegisterNativeMethod(C* Self, F Entry, TPSCallingConvention cc, std::string_view Name) {
  return RegisterNativeEntry(psbridge::MakeEntry(psbridge::Plain(Entry)),
                             const_cast<void*>(static_cast<const void*>(Self)), cc, Name);
}
