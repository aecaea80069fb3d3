// Module KL_Utility: the stateless value helpers (format, size, convert,
// encode evaluator values, and the 12-digit address key).
#pragma once

#include <cstdint>

#include "core/datum.h"

namespace kl {

// Fit flags of MakeBytes (a bit set; 0 means no check).
inline constexpr std::int32_t FitUnsigned = 1;
inline constexpr std::int32_t FitNegative = 2;
inline constexpr std::int32_t FitSigned = 4;

// Type name of a value's kind: "Double", "String", "Long", "Byte", "Error",
// "Empty", "Null", "Integer", "Boolean", "Byte()"; an object has its class name
// ("Nothing" for the absent object).
Text TypeName(const Datum& v);

Text FormatDatum(const Datum& v);
// Bytes of exactly `size` elements, or Null when the value does not fit under `flags`
// (and for non-finite values or a size below 1).
Datum MakeBytes(std::int32_t size, double value, std::int32_t flags);
// out = MakeBytes(size, value, flags), written in place.
void LetBytes(Datum& out, std::int32_t size, double value, std::int32_t flags);
double BytesToDouble(const Datum& v);
// Size in bytes; negative while not known (also for NaN, +infinity and values
// without a numeric reading).
std::int32_t DatumSize(const Datum& v);
std::int32_t DatumSizeOrZero(const Datum& v);
// 12-digit key of the low 48 bits; a negative or non-finite address shows
// "Bad fast hex" and gives the empty text.
Text FastHex(double adrs);
double FastUnhex(TextView key);
double TruthValue(const Datum& v);
Datum NumberOrNull(const Datum& v);

// The numeric reading of a value ("the system's ordinary numeric conversion"):
// a Number unchanged, Bytes unsigned, ErrorBytes n as n, Int16/Byte/Truth as
// their number, Empty as 0, a Text when the whole text reads as a number.
// Returns false when there is none (Null, an object, a text that is no number).
bool NumericReading(const Datum& v, double& out);
// Whole text reads as a number (decimal, optional sign, fraction, exponent, "&H" hex);
// blanks around it are allowed.
bool TextToNumber(TextView t, double& out);

// The value behind an object reference (a FoundVar, a UserDatum, a MetaData):
// the object's `value`; any other value unchanged.
Datum Deref(const Datum& v);

}  // namespace kl
