// The engine's shared vocabulary: containers, name hash, conversions, base type codes,
// calling conventions, token kinds and the Pascal tokenizer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

// 8-bit engine text: names, script text, compiled modules, messages.
using tbtString = std::string;

// Marker of absence for procedure numbers, type numbers, positions, offsets and frame bases.
constexpr uint32_t InvalidVal = 0xFFFFFFFFu;
// Operand addresses from here on are relative to the current frame.
constexpr uint32_t PSAddrNegativeStackStart = 0x40000000u;
constexpr uint32_t PSAddrStackStart = 0x60000000u;

// Base type codes, shared by the compiler, the module format and the executor.
enum TPSBaseType : uint8_t {
  btReturnAddress = 0,
  btU8 = 1,
  btS8 = 2,
  btU16 = 3,
  btS16 = 4,
  btU32 = 5,
  btS32 = 6,
  btSingle = 7,
  btDouble = 8,
  btExtended = 9,
  btString = 10,
  btRecord = 11,
  btArray = 12,
  btPointer = 13,
  btPChar = 14,
  btResourcePointer = 15,
  btVariant = 16,
  btS64 = 17,
  btChar = 18,
  btWideString = 19,
  btWideChar = 20,
  btProcPtr = 21,
  btStaticArray = 22,
  btSet = 23,
  btCurrency = 24,
  btClass = 25,
  btInterface = 26,
  btNotificationVariant = 27,
  btUnicodeString = 28,
  btEnum = 129,
  btType = 130,
  btExtClass = 131,
};

enum TPSCallingConvention : uint8_t {
  cdRegister = 0,
  cdPascal = 1,
  cdCdecl = 2,
  cdStdCall = 3,
  cdSafeCall = 4,
};

// ---------------------------------------------------------------------------------------
// TPSList: growable list of pointer-sized slots. Tolerant of bad indexes: reads out of range
// give null, writes and deletes out of range do nothing. Does not own what the slots point to.

class TPSList {
 public:
  static constexpr int32_t FCapacityInc = 32;
  static constexpr uint32_t FMaxCheckCount = 512;
  static constexpr uint32_t MaxListSize = 134217727;

  TPSList();
  virtual ~TPSList();
  TPSList(const TPSList&) = delete;
  TPSList& operator=(const TPSList&) = delete;

  uint32_t Add(void* p);
  void AddBlock(void* const* items, uint32_t n);
  void Delete(uint32_t i);
  void DeleteLast();
  void Remove(void* p);
  int32_t IndexOf(void* p) const;
  void* GetItem(uint32_t i) const { return i < FCount ? FData[i] : nullptr; }
  void SetItem(uint32_t i, void* p);
  virtual void Clear();
  uint32_t Count() const { return FCount; }
  int32_t Capacity() const { return FCapacity; }
  void* operator[](uint32_t i) const { return GetItem(i); }

 private:
  void Recreate();
  void Grow(uint32_t step);
  void Counted();

  void** FData;
  int32_t FCapacity;
  uint32_t FCount;
  uint32_t FCheckCount;
};

// Typed view over TPSList for engine code that keeps pointers of one type.
template <typename T>
class TPSListOf : public TPSList {
 public:
  uint32_t Add(T* p) { return TPSList::Add(p); }
  T* GetItem(uint32_t i) const { return static_cast<T*>(TPSList::GetItem(i)); }
  T* operator[](uint32_t i) const { return GetItem(i); }
};

// TPSStringList: owned 8-bit strings.
class TPSStringList {
 public:
  TPSStringList() = default;
  ~TPSStringList();
  TPSStringList(const TPSStringList&) = delete;
  TPSStringList& operator=(const TPSStringList&) = delete;

  uint32_t Count() const { return List.Count(); }
  tbtString GetItem(uint32_t i) const;
  void SetItem(uint32_t i, const tbtString& s);
  uint32_t Add(const tbtString& s);
  void Delete(uint32_t i);
  void Clear();

 private:
  TPSList List;
};

// ---------------------------------------------------------------------------------------
// Helpers

uint32_t MakeHash(std::string_view s);
tbtString FastUpperCase(std::string_view s);
tbtString FastLowerCase(std::string_view s);
tbtString GRFW(tbtString& s);
tbtString GRLW(tbtString& s);
tbtString IntToStr(int64_t i);
// A 64-bit integer in the Pascal syntax: leading blanks, a sign, decimal digits or a
// hexadecimal number introduced by $, x, X, 0x or 0X, nothing after. False when malformed
// or out of range.
bool ParsePascalInt64(std::string_view s, int64_t& out);
int32_t StrToInt(std::string_view s);
int32_t StrToIntDef(std::string_view s, int32_t def);
// Throws EPSConvertError("Invalid float") when s is not a Pascal real.
long double StrToFloat(std::string_view s);
tbtString FloatToStr(long double e);

class EPSConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// ---------------------------------------------------------------------------------------
// Tokenizer

enum TPSPasToken : uint8_t {
  CSTI_EOF = 0,
  CSTIINT_Comment,
  CSTIINT_WhiteSpace,
  CSTI_Identifier,
  CSTI_SemiColon,
  CSTI_Comma,
  CSTI_Period,
  CSTI_Colon,
  CSTI_OpenRound,
  CSTI_CloseRound,
  CSTI_OpenBlock,
  CSTI_CloseBlock,
  CSTI_Assignment,
  CSTI_Equal,
  CSTI_NotEqual,
  CSTI_Greater,
  CSTI_GreaterEqual,
  CSTI_Less,
  CSTI_LessEqual,
  CSTI_Plus,
  CSTI_Minus,
  CSTI_Divide,
  CSTI_Multiply,
  CSTI_Integer,
  CSTI_Real,
  CSTI_String,
  CSTI_Char,
  CSTI_HexInt,
  CSTI_AddressOf,
  CSTI_Dereference,
  CSTI_TwoDots,
  CSTII_and,
  CSTII_array,
  CSTII_begin,
  CSTII_case,
  CSTII_const,
  CSTII_div,
  CSTII_do,
  CSTII_downto,
  CSTII_else,
  CSTII_end,
  CSTII_for,
  CSTII_function,
  CSTII_if,
  CSTII_in,
  CSTII_mod,
  CSTII_not,
  CSTII_of,
  CSTII_or,
  CSTII_procedure,
  CSTII_program,
  CSTII_repeat,
  CSTII_record,
  CSTII_set,
  CSTII_shl,
  CSTII_shr,
  CSTII_then,
  CSTII_to,
  CSTII_type,
  CSTII_until,
  CSTII_uses,
  CSTII_var,
  CSTII_while,
  CSTII_with,
  CSTII_xor,
  CSTII_exit,
  CSTII_class,
  CSTII_constructor,
  CSTII_destructor,
  CSTII_inherited,
  CSTII_private,
  CSTII_public,
  CSTII_published,
  CSTII_protected,
  CSTII_property,
  CSTII_virtual,
  CSTII_override,
  CSTII_As,
  CSTII_Is,
  CSTII_Unit,
  CSTII_Try,
  CSTII_Except,
  CSTII_Finally,
  CSTII_External,
  CSTII_Forward,
  CSTII_Export,
  CSTII_Label,
  CSTII_Goto,
  CSTII_Chr,
  CSTII_Ord,
  CSTII_Interface,
  CSTII_Implementation,
  CSTII_initialization,
  CSTII_finalization,
  CSTII_out,
  CSTII_nil,
};

enum TPSParserErrorKind : uint8_t {
  iNoError = 0,
  iCommentError = 1,
  iStringError = 2,
  iCharError = 3,
  iSyntaxError = 4,
};

// The names as written in the code ("CSTI_Identifier", "iCommentError").
const char* TokenName(TPSPasToken t);
const char* ParserErrorKindName(TPSParserErrorKind k);

class TPSPascalParser;
using TPSParserErrorEvent = std::function<void(TPSPascalParser& parser, TPSParserErrorKind kind)>;

// Cuts 8-bit script text into tokens. Positions, row and column always describe the current
// token's first byte; the text ends at its first zero byte. Lexical errors end the token stream
// (the current token becomes CSTI_EOF) and are reported through OnParserError once per Next call,
// at the offending token's start, without advancing: calling Next again reports them again.
class TPSPascalParser {
 public:
  static constexpr int KEYWORD_COUNT = 65;

  TPSPascalParser() = default;
  virtual ~TPSPascalParser() = default;
  TPSPascalParser(const TPSPascalParser&) = delete;  // FText points into FData
  TPSPascalParser& operator=(const TPSPascalParser&) = delete;

  virtual void Next();
  virtual void SetText(const tbtString& text);

  const tbtString& OriginalToken() const { return FOriginalToken; }
  TPSPasToken CurrTokenID() const { return FTokenId; }
  const tbtString& GetToken() const { return FToken; }
  uint32_t CurrTokenPos() const { return FRealPosition; }
  uint32_t Row() const { return FRow; }
  uint32_t GetCol() const { return FRealPosition - FLastEnterPos + 1; }
  uint32_t TokenLength() const { return FTokenLength; }

  bool EnableComments() const { return FEnableComments; }
  void SetEnableComments(bool v) { FEnableComments = v; }
  bool EnableWhitespaces() const { return FEnableWhitespaces; }
  void SetEnableWhitespaces(bool v) { FEnableWhitespaces = v; }
  const TPSParserErrorEvent& OnParserError() const { return FParserError; }
  void SetOnParserError(TPSParserErrorEvent e) { FParserError = std::move(e); }

 protected:
  tbtString FData;
  const char* FText = nullptr;
  uint32_t FLastEnterPos = 0;
  uint32_t FRow = 1;
  uint32_t FRealPosition = 0;
  uint32_t FTokenLength = 0;
  TPSPasToken FTokenId = CSTI_EOF;
  tbtString FToken;
  tbtString FOriginalToken;
  TPSParserErrorEvent FParserError;
  bool FEnableComments = false;
  bool FEnableWhitespaces = false;

 private:
  // Line breaks inside the current token, applied when Next steps past it, so that a delivered
  // multi-line comment or whitespace run is still reported at its first byte.
  uint32_t FPendingRows = 0;
  uint32_t FPendingEnterPos = 0;
};
